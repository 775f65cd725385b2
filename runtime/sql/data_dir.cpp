/*
 * Decides which file a "sqlite:" connection string names. database_file() strips the prefix and
 * checks the rest with is_database_file_name(): allowed bytes, no leading or trailing dot, not a
 * SQLite side file, not a Windows device name. existing_spelling() then picks the file already
 * present whose name differs only in ASCII case. Every comparison folds ASCII letters alone, so a
 * name is judged alike on every platform.
 */
#include "runtime/sql/data_dir.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <system_error>

#include "runtime/os/paths.hpp"
#include "runtime/os/private_files.hpp"
#include "runtime/sql/errors.hpp"

namespace qel::runtime::sql {
namespace {

// Only these bytes pass, so no path separator, drive colon or non-ASCII byte can reach a file
// name.
bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_letters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

bool ends_with_letters(std::string_view name, std::string_view suffix) {
  return name.size() >= suffix.size() &&
         same_letters(name.substr(name.size() - suffix.size()), suffix);
}

bool is_hex(char c) {
  c = lower(c);
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// SQLite names a super-journal "<database>-mj" followed by six hex digits, '9' and two more.
bool is_super_journal(std::string_view name) {
  // For "notes.db-mj0A1B2C9ff", the last 12 bytes are "-mj", the six hex digits "0A1B2C", '9' at
  // index 9 and the hex digits "ff" at indexes 10 and 11.
  constexpr std::size_t kTail = 12;  // "-mj" XXXXXX "9" XX
  if (name.size() < kTail) {
    return false;
  }
  const std::string_view tail = name.substr(name.size() - kTail);
  return same_letters(tail.substr(0, 3), "-mj") && tail[9] == '9' &&
         std::all_of(tail.begin() + 3, tail.begin() + 9, is_hex) &&
         std::all_of(tail.begin() + 10, tail.end(), is_hex);
}

}  // namespace

Result<std::filesystem::path> app_data_dir(std::string_view identifier) {
  return paths::roaming_data_dir(identifier);
}

bool is_reserved_device_name(std::string_view name) {
  constexpr std::array<std::string_view, 4> kDevices{"con", "prn", "aux", "nul"};
  // The stem ends at the first dot, so "nul.txt" and "CON.tar.gz" are both devices; without a dot,
  // find gives npos and the stem is the whole name.
  const std::string_view stem = name.substr(0, name.find('.'));
  if (std::any_of(kDevices.begin(), kDevices.end(),
                  [&](std::string_view device) { return same_letters(stem, device); })) {
    return true;
  }
  // The stem must be three letters and one digit: "com1" and "LPT0" match, while "com10" does not.
  return stem.size() == 4 &&
         (same_letters(stem.substr(0, 3), "com") || same_letters(stem.substr(0, 3), "lpt")) &&
         stem[3] >= '0' && stem[3] <= '9';
}

bool is_database_file_name(std::string_view name) {
  constexpr std::array<std::string_view, 3> kSideFiles{"-journal", "-wal", "-shm"};
  // Windows drops trailing dots (and blanks, which are refused anyway) from a name, so that
  // "x.db-journal." would open the journal of "x.db".
  if (name.empty() || name.size() > 255 || name.front() == '.' || name.back() == '.' ||
      !std::all_of(name.begin(), name.end(), is_name_char)) {
    return false;
  }
  // A suffix counts only at the very end and in any case: "x.db-WAL" is refused, while
  // "x.db-wal.bak" passes.
  return std::none_of(kSideFiles.begin(), kSideFiles.end(),
                      [&](std::string_view suffix) { return ends_with_letters(name, suffix); }) &&
         !is_super_journal(name) && !is_reserved_device_name(name);
}

Result<> make_private_dir(const std::filesystem::path& directory) {
  return ensure_private_folder(directory);
}

Result<std::filesystem::path> database_file(const std::filesystem::path& directory,
                                            std::string_view db) {
  if (!db.starts_with(kSqlitePrefix) || !is_database_file_name(db.substr(kSqlitePrefix.size()))) {
    return fail(errors::invalid_database(db));
  }
  return existing_spelling(directory, db.substr(kSqlitePrefix.size()));
}

std::filesystem::path existing_spelling(const std::filesystem::path& directory,
                                        std::string_view name) {
  std::filesystem::path exact = directory / name;
#ifdef _WIN32
  // Windows file systems already ignore letter case, so the exact path is returned without a look
  // at the directory.
  return exact;
#else
  std::error_code error;
  // symlink_status also sees a dangling link under the exact name, and that name wins; on error,
  // exists() is false and the scan runs.
  if (std::filesystem::exists(std::filesystem::symlink_status(exact, error))) {
    return exact;
  }
  std::optional<std::string> lowest;
  std::filesystem::directory_iterator entries(directory, error);
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    std::string entry = entries->path().filename().native();
    // Of several case variants, the byte-lowest wins: "NOTES.db" beats "Notes.db", since 'O'
    // (0x4F) sorts below 'o' (0x6F). The choice therefore does not depend on listing order.
    if (same_letters(entry, name) && (!lowest || entry < *lowest)) {
      lowest = std::move(entry);
    }
  }
  return lowest ? directory / *lowest : exact;
#endif
}

}  // namespace qel::runtime::sql
