/*
 * Registers a URL scheme for the current user under HKEY_CURRENT_USER\Software\Classes. It writes
 * the scheme key with a description and the "URL Protocol" marker, a DefaultIcon taken from the
 * executable, and an open command. The command starts the executable with the URL as its argument.
 * The executable comes from the injected source when one is given, or else from the running
 * process.
 */
#include "runtime/windows/scheme_registry.hpp"

#include <windows.h>

#include <functional>

#include "runtime/app/config.hpp"
#include "runtime/os/process_args.hpp"
#include "runtime/windows/text.hpp"

namespace qel::runtime {
namespace windows {
namespace {

// A registry key, closed when it goes out of scope.
class Key {
 public:
  Key() = default;
  // Copying is deleted so that two objects never close the same registry handle.
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (key_ != nullptr) {
      RegCloseKey(key_);
    }
  }
  HKEY get() const { return key_; }
  HKEY* out() { return &key_; }

 private:
  HKEY key_ = nullptr;
};

// A scheme name as URLs spell it: a letter, then letters, digits, "+", "-" or ".". Nothing
// else may reach the registry path.
bool is_scheme_name(std::string_view scheme) {
  const auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  // Only the listed ASCII characters pass, so a backslash can never reach into another key. For
  // example, "my-app+v1.2" passes, while "1abc" and "a\b" fail.
  if (scheme.empty() || !is_alpha(scheme.front())) {
    return false;
  }
  for (const char c : scheme) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  return true;
}

// Creates the key when it is missing, opened for reading and writing either way.
Result<> open_key(const std::wstring& path, Key& key) {
  const LSTATUS status =
      RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_READ | KEY_WRITE, nullptr, key.out(), nullptr);
  if (status != ERROR_SUCCESS) {
    return fail(error_text("cannot open HKEY_CURRENT_USER\\" + to_utf8(path).value_or("?"),
                           static_cast<unsigned long>(status)));
  }
  return {};
}

// Writes a string value; an empty name is the key's default value.
Result<> set_string(const Key& key, const wchar_t* name, const std::wstring& data) {
  // The REG_SZ size is in bytes and includes the terminating NUL. For example, "ab" gives (2+1)*2
  // = 6.
  const auto bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
  const LSTATUS status = RegSetValueExW(key.get(), name, 0, REG_SZ,
                                        reinterpret_cast<const BYTE*>(data.c_str()), bytes);
  if (status != ERROR_SUCCESS) {
    return fail(error_text("cannot write a registry value", static_cast<unsigned long>(status)));
  }
  return {};
}

class RegistrySchemeRegistry final : public SchemeRegistry {
 public:
  RegistrySchemeRegistry(std::string identifier, ExecutableSource executable)
      : identifier_(std::move(identifier)), executable_(std::move(executable)) {}

  Result<> register_scheme(std::string_view scheme) override {
    if (!is_scheme_name(scheme)) {
      return fail("not a scheme name: " + std::string(scheme));
    }
    // An empty source function falls back to the running executable's path.
    auto executable = executable_ ? executable_() : executable_path();
    if (!executable) {
      return fail(executable.error());
    }
    auto description = to_wide("URL:" + identifier_ + " protocol");
    if (!description) {
      return fail("the application identifier is not UTF-8");
    }
    const std::wstring program = executable->native();
    // The unchecked dereference relies on is_scheme_name, which has admitted only ASCII
    // characters.
    const std::wstring root = L"Software\\Classes\\" + *to_wide(scheme);

    Key scheme_key;
    Key icon_key;
    Key command_key;
    // The steps run in order and stop at the first failure, so nothing is written under a key that
    // failed to open. Values written earlier stay in place.
    const std::function<Result<>()> steps[] = {
        [&] { return open_key(root, scheme_key); },
        [&] { return set_string(scheme_key, nullptr, *description); },
        [&] { return set_string(scheme_key, L"URL Protocol", L""); },
        [&] { return open_key(root + L"\\DefaultIcon", icon_key); },
        [&] { return set_string(icon_key, nullptr, program + L",0"); },
        [&] { return open_key(root + L"\\shell\\open\\command", command_key); },
        [&] { return set_string(command_key, nullptr, L"\"" + program + L"\" \"%1\""); },
    };
    for (const auto& step : steps) {
      if (auto done = step(); !done) {
        return done;
      }
    }
    return {};
  }

 private:
  std::string identifier_;
  ExecutableSource executable_;
};

}  // namespace

std::unique_ptr<SchemeRegistry> make_registry_scheme_registry(std::string identifier,
                                                              ExecutableSource executable) {
  return std::make_unique<RegistrySchemeRegistry>(std::move(identifier), std::move(executable));
}

}  // namespace windows

// The configured identifier is used only in the scheme's description text.
std::unique_ptr<SchemeRegistry> make_system_scheme_registry(const Config& config,
                                                            ExecutableSource program) {
  return windows::make_registry_scheme_registry(config.identifier, std::move(program));
}

}  // namespace qel::runtime
