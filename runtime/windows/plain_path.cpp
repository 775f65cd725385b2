/*
 * Strips "\\?\" or "\\?\UNC\" only when the shorter form names the same file. That means a drive
 * path, or a UNC path with a server, that fits in MAX_PATH and has no component the parser would
 * rewrite.
 */
#include "runtime/windows/plain_path.hpp"

namespace qel::runtime::windows {
namespace {

constexpr std::wstring_view kPrefix = L"\\\\?\\";
constexpr std::wstring_view kUncPrefix = L"\\\\?\\UNC\\";
// MAX_PATH counts the terminating NUL.
constexpr std::size_t kMaxPlainLength = 259;

bool is_drive_path(std::wstring_view path) {
  const auto is_letter = [](wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
  };
  return path.size() >= 3 && is_letter(path[0]) && path[1] == L':' && path[2] == L'\\';
}

// True when the path parser would read every part of the path as it is written.
bool parses_unchanged(std::wstring_view path) {
  if (path.find(L'/') != std::wstring_view::npos) {
    return false;
  }
  std::size_t start = 0;
  // Using `<=` also checks the component after the last backslash. For example, "\a\b." yields the
  // final part "b.", which fails.
  while (start <= path.size()) {
    auto end = path.find(L'\\', start);
    if (end == std::wstring_view::npos) {
      end = path.size();
    }
    const auto part = path.substr(start, end - start);
    if (part == L"." || part == L"..") {
      return false;
    }
    if (!part.empty() && (part.back() == L'.' || part.back() == L' ')) {
      return false;
    }
    start = end + 1;
  }
  return true;
}

}  // namespace

std::wstring plain_path(std::wstring_view path) {
  std::wstring plain;
  if (path.starts_with(kUncPrefix)) {
    plain = L"\\\\";
    plain += path.substr(kUncPrefix.size());
    // A prefix followed by nothing or by a backslash leaves no server name, so the input is kept
    // as it is.
    if (plain.size() <= 2 || plain[2] == L'\\') {
      return std::wstring(path);
    }
  } else if (path.starts_with(kPrefix) && is_drive_path(path.substr(kPrefix.size()))) {
    plain = path.substr(kPrefix.size());
  } else {
    return std::wstring(path);
  }
  // The check skips "C:" or the leading "\\" so that these are not taken as components.
  if (plain.size() > kMaxPlainLength || !parses_unchanged(plain.substr(2))) {
    return std::wstring(path);
  }
  return plain;
}

}  // namespace qel::runtime::windows
