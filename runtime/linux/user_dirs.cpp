/*
 * Scans the text of a user-dirs.dirs file line by line for one key. It trims blanks, skips
 * comments, unquotes the value, and maps it to a path under home or to an absolute path. Later
 * matches overwrite earlier ones.
 */
#include "runtime/linux/user_dirs.hpp"

#include <string>

namespace qel::runtime::linux_dirs {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  // A trailing CR is dropped as well, so files with CRLF line ends parse.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// The value of a line's quoted string with the backslash escapes undone; nothing when it is
// not one quoted string.
std::optional<std::string> unquote(std::string_view value) {
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') {
    return std::nullopt;
  }
  value = value.substr(1, value.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A backslash takes the next character literally; a lone backslash at the very end is kept as
    // is.
    if (value[i] == '\\' && i + 1 < value.size()) {
      out += value[++i];
    } else if (value[i] == '"') {
      return std::nullopt;
    } else {
      out += value[i];
    }
  }
  return out;
}

}  // namespace

std::optional<std::filesystem::path> user_dir(std::string_view text, std::string_view key,
                                              const std::filesystem::path& home) {
  std::optional<std::filesystem::path> found;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // A longer key with this one as its prefix, such as KEY_X, passes here but fails the '=' check
    // below.
    if (line.empty() || line.front() == '#' || !line.starts_with(key)) {
      continue;
    }
    const std::string_view rest = trim(line.substr(key.size()));
    if (!rest.starts_with('=')) {
      continue;
    }
    const auto value = unquote(trim(rest.substr(1)));
    if (!value) {
      continue;
    }
    constexpr std::string_view kHome = "$HOME";
    // $HOME counts only as a whole segment; "$HOMEX/a" matches neither branch and leaves found
    // unchanged.
    if (value->starts_with(kHome) &&
        (value->size() == kHome.size() || (*value)[kHome.size()] == '/')) {
      // relative_path drops the leading '/', so "$HOME/Downloads" with home /home/a gives
      // /home/a/Downloads rather than /Downloads.
      found = home / std::filesystem::path(value->substr(kHome.size())).relative_path();
    } else if (value->starts_with('/')) {
      found = std::filesystem::path(*value);
    }
  }
  return found;
}

}  // namespace qel::runtime::linux_dirs
