// Freedesktop form of the scheme registration: a desktop entry that opens
// x-scheme-handler/<scheme> addresses with the executable, made the user's default handler in
// mimeapps.list.
#include "runtime/linux/desktop_entry.hpp"

#include <gio/gdesktopappinfo.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <system_error>
#include <utility>

#include "runtime/app/config.hpp"
#include "runtime/linux/file_replace.hpp"
#include "runtime/os/process_args.hpp"

namespace qel::runtime {
namespace {

constexpr std::string_view kDefaultsGroup = "[Default Applications]";

Result<std::filesystem::path> xdg_base(const char* variable, const char* fallback) {
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') {
    return std::filesystem::path(value);
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return std::filesystem::path(home) / fallback;
  }
  return fail(std::string("cannot determine ") + variable + ": neither it nor HOME is absolute");
}

// The text as a desktop-entry string value: backslash and the control characters escaped.
std::string string_value(std::string_view text) {
  std::string value;
  for (const char c : text) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      default:
        value += c;
    }
  }
  return value;
}

// The Exec value that starts the executable with one address: the path as one quoted
// argument (the characters special inside quotes escaped), a literal percent sign doubled.
// The desktop looks the program up by the first argument as written, before it expands
// "%%", so a path with a percent sign is started through env(1) instead.
std::string exec_value(const std::string& path) {
  std::string quoted = "\"";
  for (const char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      quoted += '\\';
    }
    if (c == '%') {
      quoted += '%';
    }
    quoted += c;
  }
  quoted += '"';
  const std::string program = path.find('%') != std::string::npos ? "env " + quoted : quoted;
  return string_value(program) + " %u";
}

// Whether the desktop (GIO) accepts the entry as a program it can start: its Exec parses and
// names a program that exists, and so does its TryExec.
bool desktop_accepts(const std::filesystem::path& entry) {
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
  if (info == nullptr) {
    return false;
  }
  g_object_unref(info);
  return true;
}

// Where a rewrite of the file goes: the file itself, or the file a symbolic link there
// points to (a link kept elsewhere, as by a dotfile manager, stays a link).
std::filesystem::path write_target(const std::filesystem::path& path) {
  std::error_code error;
  if (std::filesystem::is_symlink(path, error)) {
    auto target = std::filesystem::weakly_canonical(path, error);
    if (!error) {
      return target;
    }
  }
  return path;
}

std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) {
    return {};
  }
  const auto last = text.find_last_not_of(" \t\r");
  return std::string(text.substr(first, last - first + 1));
}

// mimeapps.list with `key=value` set in the default-applications group; every other line kept.
std::string with_default(const std::string& original, const std::string& key,
                         const std::string& value) {
  std::istringstream in(original);
  std::string out;
  std::string line;
  // Blank lines of the defaults group wait until its next line, so that a new entry goes
  // after the group's last entry, not after the blank line before the next group.
  std::string blanks;
  bool in_defaults = false;
  bool seen_defaults = false;
  bool written = false;
  const auto write_entry = [&] {
    out += key + "=" + value + "\n";
    written = true;
  };
  while (std::getline(in, line)) {
    const std::string trimmed = trim(line);
    if (in_defaults && trimmed.empty()) {
      blanks += line + "\n";
      continue;
    }
    if (trimmed.starts_with('[')) {
      if (in_defaults && !written) {
        write_entry();
      }
      in_defaults = trimmed == kDefaultsGroup;
      seen_defaults = seen_defaults || in_defaults;
    } else if (in_defaults && trimmed.find('=') != std::string::npos &&
               trim(std::string_view(trimmed).substr(0, trimmed.find('='))) == key) {
      if (!written) {
        out += std::exchange(blanks, {});
        write_entry();
      }
      continue;
    }
    out += std::exchange(blanks, {});
    out += line + "\n";
  }
  if (in_defaults && !written) {
    write_entry();
  }
  out += blanks;
  if (!seen_defaults) {
    if (!out.empty() && !out.ends_with("\n\n")) {
      out += "\n";
    }
    out += std::string(kDefaultsGroup) + "\n";
    write_entry();
  }
  return out;
}

class DesktopEntryRegistry final : public SchemeRegistry {
 public:
  DesktopEntryRegistry(std::string identifier, std::string display_name,
                       std::optional<DesktopEntryPlaces> places, ExecutableSource executable)
      : identifier_(std::move(identifier)),
        display_name_(std::move(display_name)),
        places_(std::move(places)),
        executable_(executable ? std::move(executable) : ExecutableSource(executable_path)) {}

  Result<> register_scheme(std::string_view scheme) override {
    if (scheme.empty() || scheme.find_first_of(";=\n[]/ ") != std::string_view::npos) {
      return fail("not a scheme name: " + std::string(scheme));
    }
    auto places = places_ ? Result<DesktopEntryPlaces>(*places_) : user_desktop_entry_places();
    if (!places) {
      return fail(places.error());
    }
    auto executable = executable_();
    if (!executable) {
      return fail(executable.error());
    }
    // The user's associations are read first and completely; whatever cannot be read is
    // left exactly as it is, and nothing else is changed either.
    const auto list_path = write_target(places->mimeapps_list);
    auto list = read_existing(list_path);
    if (!list) {
      return fail(list.error() + " (left unchanged)");
    }

    std::set<std::string> schemes = schemes_;
    schemes.insert(std::string(scheme));
    const std::string file_name = identifier_ + ".desktop";
    std::string mime_types;
    for (const auto& s : schemes) {
      mime_types += "x-scheme-handler/" + s + ";";
    }
    const std::string plain = executable->string();
    const std::string entry =
        "[Desktop Entry]\nType=Application\nName=" + string_value(display_name_) +
        "\nExec=" + exec_value(plain) + "\nTryExec=" + string_value(plain) +
        "\nMimeType=" + mime_types + "\nNoDisplay=true\nTerminal=false\n";
    if (auto written = write_checked_entry(places->applications_dir / file_name, entry, plain);
        !written) {
      return written;
    }
    schemes_ = std::move(schemes);
    return replace_file(
        list_path,
        with_default(list->contents, "x-scheme-handler/" + std::string(scheme), file_name + ";"),
        list->mode);
  }

 private:
  // Writes the entry beside its place, lets the desktop read it there, and only then puts it
  // in place: an entry the desktop would not start never replaces a working one.
  static Result<> write_checked_entry(const std::filesystem::path& path, const std::string& entry,
                                      const std::string& executable) {
    auto candidate = path;
    candidate += ".new";
    if (auto written = replace_file(candidate, entry, std::nullopt); !written) {
      return written;
    }
    if (!desktop_accepts(candidate)) {
      std::error_code ignored;
      std::filesystem::remove(candidate, ignored);
      return fail("the desktop cannot start " + executable + " from a desktop entry");
    }
    std::error_code error;
    std::filesystem::rename(candidate, path, error);
    if (error) {
      std::filesystem::remove(candidate, error);
      return fail("cannot replace " + path.string() + ": " + error.message());
    }
    return {};
  }

  std::string identifier_;
  std::string display_name_;
  std::optional<DesktopEntryPlaces> places_;
  ExecutableSource executable_;
  std::set<std::string> schemes_;
};

}  // namespace

Result<DesktopEntryPlaces> user_desktop_entry_places() {
  auto data = xdg_base("XDG_DATA_HOME", ".local/share");
  if (!data) {
    return fail(data.error());
  }
  auto config = xdg_base("XDG_CONFIG_HOME", ".config");
  if (!config) {
    return fail(config.error());
  }
  return DesktopEntryPlaces{*data / "applications", *config / "mimeapps.list"};
}

std::unique_ptr<SchemeRegistry> make_desktop_entry_registry(
    std::string identifier, std::string display_name, std::optional<DesktopEntryPlaces> places,
    ExecutableSource executable) {
  return std::make_unique<DesktopEntryRegistry>(std::move(identifier), std::move(display_name),
                                                std::move(places), std::move(executable));
}

std::unique_ptr<SchemeRegistry> make_system_scheme_registry(const Config& config,
                                                            ExecutableSource program) {
  return make_desktop_entry_registry(config.identifier, config.description, std::nullopt,
                                     std::move(program));
}

}  // namespace qel::runtime
