// The SQL database service's own error texts. Errors of SQLite and of the operating system
// are passed on in their own words (see sqlite_error in connection.hpp).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "runtime/base/page_calls.hpp"

namespace qel::runtime::sql::errors {

// No connection became free within the pool's acquire timeout.
inline constexpr std::string_view kPoolTimedOut = "timed out waiting for a database connection";
// A statement ran past the connection's time limit and was interrupted.
inline constexpr std::string_view kStatementTimedOut =
    "timed out: the statement ran longer than its time limit and was stopped";
// A select whose answer would pass the size limit of answers (see json_text.hpp).
inline constexpr std::string_view kAnswerTooLarge =
    "the answer is too large: a select may answer at most 256 MiB of JSON text";
// The pool was closed while the caller waited for a connection.
inline constexpr std::string_view kPoolClosed = "the database was closed";
// The document that made the call was replaced, or its window closed, before the call ran.
inline constexpr std::string_view kDocumentGone = runtime::kDocumentGone;
// A query whose text holds no statement.
inline constexpr std::string_view kNoStatement = "the query holds no statement";
// Bound values need exactly one statement, so that no value is bound to the wrong one.
inline constexpr std::string_view kValuesNeedOneStatement =
    "a query with bound values must hold exactly one statement";
// select answers the rows of one statement.
inline constexpr std::string_view kSelectNeedsOneStatement = "select runs exactly one statement";
inline constexpr std::string_view kValuesNotArray = "the bound values must be a JSON array";
// SQLite would silently ignore the text after a NUL character.
inline constexpr std::string_view kNulInQuery = "the query holds a NUL character";

// The text with its control characters written as \u00XX, so that a name quoted in an error
// can neither end the text early (NUL) nor break it into lines.
inline std::string printable(std::string_view text) {
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

inline std::string not_loaded(std::string_view db) {
  return "database not loaded: " + printable(db);
}

inline std::string wrong_value_count(std::size_t expected, std::size_t given) {
  return "the statement takes " + std::to_string(expected) + " bound values, " +
         std::to_string(given) + " given";
}

inline std::string value_out_of_range(std::size_t index) {
  return "bound value " + std::to_string(index) + " is an integer outside the 64-bit range";
}

// A load or open_row_cache of a new database while kMaxOpenDatabases are open.
inline std::string too_many_databases(std::size_t limit) {
  return "too many open databases: at most " + std::to_string(limit) +
         " may be open at once; close one first";
}

inline std::string invalid_database(std::string_view db) {
  return "invalid database: " + printable(db) +
         " (expected \"sqlite:\" followed by a file name of letters, digits, '.', '-' and '_')";
}

}  // namespace qel::runtime::sql::errors
