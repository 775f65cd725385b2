// Values as they travel between pages and SQLite, and their JSON forms.
//
// SQLite to JSON: INTEGER -> number (64-bit integer), REAL -> number (a non-finite real, which
// JSON cannot carry, -> null), TEXT -> string (invalid UTF-8 sequences replaced by U+FFFD),
// NULL -> null, BLOB -> array of bytes (numbers 0 to 255).
//
// JSON to SQLite (bound values): null -> NULL, true/false -> 1/0, integer -> INTEGER, other
// number -> REAL, string -> TEXT, array whose every element is an integer 0 to 255 -> BLOB
// (the empty array is the empty BLOB), any other array or object -> TEXT holding its JSON.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace qel::runtime::sql {

using Blob = std::vector<std::uint8_t>;
using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string, Blob>;

// The rows of a select: the column names in result order, then the values row by row.
struct Rows {
  std::vector<std::string> columns;
  std::vector<Value> values;  // columns.size() values per row

  std::size_t size() const { return columns.empty() ? 0 : values.size() / columns.size(); }
  const Value& at(std::size_t row, std::size_t column) const {
    return values[row * columns.size() + column];
  }
};

// What execute answers.
struct ExecuteResult {
  // Rows inserted, updated or deleted by the statements themselves (changes made by
  // triggers, foreign-key actions and REPLACE resolution are not counted).
  std::uint64_t rows_affected = 0;
  // The rowid of the most recent successful INSERT on the connection that ran the query.
  std::int64_t last_insert_id = 0;

  friend bool operator==(const ExecuteResult&, const ExecuteResult&) = default;
};

nlohmann::json to_json(const Value& value);
// An array with one object per row, keyed by column name; when two columns share a name the
// later one wins, as it would in a page's object.
nlohmann::json to_json(const Rows& rows);
// {"rowsAffected": n, "lastInsertId": id}
nlohmann::json to_json(const ExecuteResult& result);

// The length of the valid UTF-8 sequence at the start of `text` (not empty), or 0 when it is
// invalid (overlong forms, surrogates and code points above U+10FFFF included).
std::size_t utf8_sequence(std::string_view text);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view text);

// Whether a bound JSON array stands for a BLOB.
bool is_byte_array(const nlohmann::json& value);

}  // namespace qel::runtime::sql
