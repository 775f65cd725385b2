// Freedesktop form of the scheme registration: a desktop entry that opens
// x-scheme-handler/<scheme> addresses with the running executable, made the user's default
// handler in mimeapps.list.
#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include "runtime/deep_link.hpp"
#include "runtime/process_args.hpp"

namespace qel::runtime {
namespace {

// The group header line in mimeapps.list that holds the defaults; with_default compares it against
// trimmed lines.
constexpr std::string_view kDefaultsGroup = "[Default Applications]";

// The variable counts only when it is an absolute path; a relative value is treated like an unset
// one. For example, with XDG_DATA_HOME unset and HOME=/home/u the result is /home/u/.local/share.
Result<std::filesystem::path> xdg_base(const char* variable, const char* fallback) {
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') {
    return std::filesystem::path(value);
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return std::filesystem::path(home) / fallback;
  }
  return fail(std::string("cannot determine ") + variable + ": neither it nor HOME is absolute");
}

// The executable as one argument of an Exec key: quoted, with the characters that are special
// inside quotes escaped, then escaped again as a desktop-entry string value.
std::string exec_argument(const std::string& path) {
  // Two passes. For /opt/a$b the first gives "/opt/a\$b" with the quotes. The second doubles each
  // backslash and percent sign, giving "/opt/a\\$b".
  std::string quoted = "\"";
  for (const char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      quoted += '\\';
    }
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (const char c : quoted) {
    if (c == '\\') {
      value += "\\\\";
    } else if (c == '%') {
      value += "%%";
    } else {
      value += c;
    }
  }
  return value;
}

// Writes next to the target, then renames over it, so readers never see half a file.
Result<> replace_file(const std::filesystem::path& target, const std::string& contents) {
  std::error_code error;
  std::filesystem::create_directories(target.parent_path(), error);
  if (error) {
    return fail("cannot create " + target.parent_path().string() + ": " + error.message());
  }
  // The process id in the name keeps two processes that write the same target from sharing one
  // temporary file.
  auto aside = target;
  aside += ".tmp-" + std::to_string(::getpid());
  {
    std::ofstream out(aside, std::ios::binary | std::ios::trunc);
    out << contents;
    // The flush comes before the state check, so a write error still sitting in the buffer shows
    // up before the rename.
    out.flush();
    if (!out) {
      std::filesystem::remove(aside, error);
      return fail("cannot write " + aside.string());
    }
  }
  // The temporary file sits in the target's folder, so the rename swaps the whole file in one
  // step.
  std::filesystem::rename(aside, target, error);
  if (error) {
    std::filesystem::remove(aside, error);
    return fail("cannot replace " + target.string() + ": " + error.message());
  }
  return {};
}

// Strips spaces, tabs and the carriage return of CRLF lines. A line of only those characters
// becomes empty.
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
  bool in_defaults = false;
  bool seen_defaults = false;
  bool written = false;
  const auto write_entry = [&] {
    out += key + "=" + value + "\n";
    written = true;
  };
  while (std::getline(in, line)) {
    const std::string trimmed = trim(line);
    // Leaving the defaults group without having met the key puts the entry at the end of that
    // group.
    if (trimmed.starts_with('[')) {
      if (in_defaults && !written) {
        write_entry();
      }
      in_defaults = trimmed == kDefaultsGroup;
      seen_defaults = seen_defaults || in_defaults;
    } else if (in_defaults && trimmed.find('=') != std::string::npos &&
               trim(std::string_view(trimmed).substr(0, trimmed.find('='))) == key) {
      if (!written) {
        write_entry();
      }
      continue;
    }
    out += line + "\n";
  }
  // Covers a file that ends while still inside the defaults group.
  if (in_defaults && !written) {
    write_entry();
  }
  // With no defaults group at all, one is appended after a blank line. For "[Added
  // Associations]\nx=y\n" one "\n" is added, then "[Default Applications]\nkey=value\n".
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
                       std::optional<DesktopEntryPlaces> places)
      : identifier_(std::move(identifier)),
        display_name_(std::move(display_name)),
        places_(std::move(places)) {}

  Result<> register_scheme(std::string_view scheme) override {
    // Rejects any character that would break the syntax of the entry or the list: ';' separates
    // MimeType items and '=' separates keys from values.
    if (scheme.empty() || scheme.find_first_of(";=\n[]/ ") != std::string_view::npos) {
      return fail("not a scheme name: " + std::string(scheme));
    }
    // Places given at construction are used as they are; otherwise they are looked up again on
    // every call.
    auto places = places_ ? Result<DesktopEntryPlaces>(*places_) : user_desktop_entry_places();
    if (!places) {
      return fail(places.error());
    }
    auto executable = executable_path();
    if (!executable) {
      return fail(executable.error());
    }
    // schemes_ builds up across calls, so each rewrite of the entry lists every scheme registered
    // so far. Registering "b" then "a" gives MimeType=x-scheme-handler/a;x-scheme-handler/b;
    // because the set keeps them in sorted order.
    schemes_.insert(std::string(scheme));
    const std::string file_name = identifier_ + ".desktop";

    std::string mime_types;
    for (const auto& s : schemes_) {
      mime_types += "x-scheme-handler/" + s + ";";
    }
    // "%u" after the quoted path has the desktop pass one address as the only argument.
    const std::string entry = "[Desktop Entry]\nType=Application\nName=" + display_name_ +
                              "\nExec=" + exec_argument(executable->string()) +
                              " %u\nMimeType=" + mime_types + "\nNoDisplay=true\nTerminal=false\n";
    if (auto written = replace_file(places->applications_dir / file_name, entry); !written) {
      return written;
    }

    std::string list;
    {
      std::ifstream in(places->mimeapps_list, std::ios::binary);
      // A missing or unopenable list leaves `list` empty, so with_default yields just the defaults
      // group.
      if (in) {
        std::ostringstream all;
        all << in.rdbuf();
        list = all.str();
      }
    }
    // The value is a ';'-terminated list holding one desktop file name.
    return replace_file(
        places->mimeapps_list,
        with_default(list, "x-scheme-handler/" + std::string(scheme), file_name + ";"));
  }

 private:
  std::string identifier_;
  std::string display_name_;
  std::optional<DesktopEntryPlaces> places_;
  std::set<std::string> schemes_;
};

}  // namespace

Result<DesktopEntryPlaces> user_desktop_entry_places() {
  // Data and config folders are resolved separately, and a failure of either fails the whole
  // lookup.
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

// The class stays in the anonymous namespace; callers only ever see the SchemeRegistry interface.
std::unique_ptr<SchemeRegistry> make_desktop_entry_registry(
    std::string identifier, std::string display_name, std::optional<DesktopEntryPlaces> places) {
  return std::make_unique<DesktopEntryRegistry>(std::move(identifier), std::move(display_name),
                                                std::move(places));
}

}  // namespace qel::runtime
