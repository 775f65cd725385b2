#include "runtime/sql/containment.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include "runtime/sql/connection.hpp"

namespace qel::runtime::sql {
namespace {

// Only A-Z are folded, by adding 32; every other byte must match exactly, so "Database_List" still
// matches "database_list".
bool same_ascii_letters(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

bool one_of(const char* name, std::span<const std::string_view> names) {
  if (name == nullptr) {
    return false;
  }
  return std::any_of(names.begin(), names.end(), [&](std::string_view candidate) {
    return same_ascii_letters(name, candidate);
  });
}

// Pragmas refused whatever their argument.
constexpr std::array<std::string_view, 5> kRefusedPragmas{"temp_store_directory",
                                                          "data_store_directory", "database_list",
                                                          "hard_heap_limit", "soft_heap_limit"};
// Pragmas that may be read but not set.
constexpr std::array<std::string_view, 2> kReadOnlyPragmas{"trusted_schema", "writable_schema"};
constexpr std::array<std::string_view, 2> kRefusedFunctions{"load_extension", "fts3_tokenizer"};

int authorize(void* /*unused*/, int action, const char* first, const char* second,
              const char* /*database*/, const char* /*trigger*/) {
  switch (action) {
    case SQLITE_ATTACH:
      // The file name of a literal, or null for an expression: only the empty name of a
      // private temporary database passes.
      return first != nullptr && *first == '\0' ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_PRAGMA:
      if (one_of(first, kRefusedPragmas) ||
          (second != nullptr && one_of(first, kReadOnlyPragmas))) {
        return SQLITE_DENY;
      }
      return SQLITE_OK;
    case SQLITE_FUNCTION:
      // For a function call, SQLite passes the function's name as the second argument.
      return one_of(second, kRefusedFunctions) ? SQLITE_DENY : SQLITE_OK;
    default:
      return SQLITE_OK;
  }
}

}  // namespace

Result<> contain(sqlite3* db) {
  struct Switch {
    int option;
    int value;
  };
  constexpr std::array<Switch, 4> kSwitches{{
      {SQLITE_DBCONFIG_DEFENSIVE, 1},
      {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
      {SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0},
      {SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0},
  }};
  for (const Switch& setting : kSwitches) {
    int now = -1;
    // SQLite writes the setting now in force into `now`, so a switch that did not take hold also
    // fails the open, even when the call itself answered SQLITE_OK.
    const int code = sqlite3_db_config(db, setting.option, setting.value, &now);
    if (code != SQLITE_OK || now != setting.value) {
      // A read-back mismatch has no SQLite code of its own, so it is reported under SQLITE_MISUSE.
      return fail(sqlite_error(code != SQLITE_OK ? code : SQLITE_MISUSE,
                               "cannot restrict the database connection"));
    }
  }
  // Room for the one temporary database of VACUUM or of the page.
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 1);
  if (const int code = sqlite3_set_authorizer(db, authorize, nullptr); code != SQLITE_OK) {
    return fail(sqlite_error(code, sqlite3_errstr(code)));
  }
  return {};
}

}  // namespace qel::runtime::sql
