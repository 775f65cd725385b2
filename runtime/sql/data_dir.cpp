#include "runtime/sql/data_dir.hpp"

#include <algorithm>
#include <array>

#include "runtime/paths.hpp"
#include "runtime/sql/errors.hpp"

namespace qel::runtime::sql {
namespace {

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

bool is_upper_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// SQLite names a super-journal "<database>-mj" followed by six hex digits, '9' and two more.
bool is_super_journal(std::string_view name) {
  constexpr std::size_t kTail = 12;  // "-mj" XXXXXX "9" XX
  if (name.size() < kTail) {
    return false;
  }
  const std::string_view tail = name.substr(name.size() - kTail);
  return tail.starts_with("-mj") && tail[9] == '9' &&
         std::all_of(tail.begin() + 3, tail.begin() + 9, is_upper_hex) &&
         std::all_of(tail.begin() + 10, tail.end(), is_upper_hex);
}

}  // namespace

Result<std::filesystem::path> app_data_dir(std::string_view identifier) {
  return paths::roaming_data_dir(identifier);
}

bool is_database_file_name(std::string_view name) {
  constexpr std::array<std::string_view, 3> kSideFiles{"-journal", "-wal", "-shm"};
  if (name.empty() || name.size() > 255 || name.front() == '.' ||
      !std::all_of(name.begin(), name.end(), is_name_char)) {
    return false;
  }
  return std::none_of(kSideFiles.begin(), kSideFiles.end(),
                      [&](std::string_view suffix) { return name.ends_with(suffix); }) &&
         !is_super_journal(name);
}

Result<std::filesystem::path> database_file(const std::filesystem::path& directory,
                                            std::string_view db) {
  if (!db.starts_with(kSqlitePrefix) || !is_database_file_name(db.substr(kSqlitePrefix.size()))) {
    return fail(errors::invalid_database(db));
  }
  return directory / db.substr(kSqlitePrefix.size());
}

}  // namespace qel::runtime::sql
