/*
 * Converts SQLite values, rows and execute results to JSON and checks whether a JSON value is a
 * byte array. utf8_sequence measures one well-formed UTF-8 sequence at the start of its text.
 * valid_utf8 and the text case of to_json use it to keep good sequences and replace each bad byte,
 * so any text they return is valid UTF-8.
 */
#include "runtime/sql/value.hpp"

#include <cmath>

namespace qel::runtime::sql {
// Answers the byte length of the sequence, or 0 when it is malformed; the text must not be empty.
// For example, C3 A9 gives 2, while E0 80 80 gives 0 because 0x80 is below the 0xA0 floor.
std::size_t utf8_sequence(std::string_view text) {
  const auto byte = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    return 1;
  }
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) {
      // These narrowed second-byte ranges follow the UTF-8 standard. E0 and F0 reject overlong
      // forms, ED rejects surrogates, and F4 rejects code points above U+10FFFF.
      low = 0xA0;
    } else if (lead == 0xED) {
      high = 0x9F;
    }
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) {
      low = 0x90;
    } else if (lead == 0xF4) {
      high = 0x8F;
    }
  } else {
    return 0;
  }
  // The size check comes before reading byte 1, so a truncated sequence at the end yields 0
  // instead of reading past the text.
  if (text.size() < length || byte(1) < low || byte(1) > high) {
    return 0;
  }
  for (std::size_t index = 2; index < length; ++index) {
    if (byte(index) < 0x80 || byte(index) > 0xBF) {
      return 0;
    }
  }
  return length;
}

std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    if (const std::size_t length = utf8_sequence(text); length > 0) {
      out.append(text.substr(0, length));
      text.remove_prefix(length);
    } else {
      // Only one byte is skipped, so the bytes after a bad lead are examined again and may start a
      // valid sequence.
      out.append("\xEF\xBF\xBD");
      text.remove_prefix(1);
    }
  }
  return out;
}

nlohmann::json to_json(const Value& value) {
  struct Visitor {
    nlohmann::json operator()(std::nullptr_t) const { return nullptr; }
    nlohmann::json operator()(std::int64_t number) const { return number; }
    nlohmann::json operator()(double number) const {
      // JSON has no NaN or infinity, so these become null.
      return std::isfinite(number) ? nlohmann::json(number) : nlohmann::json(nullptr);
    }
    nlohmann::json operator()(const std::string& text) const {
      // Text that is already valid, the usual case, is copied without being rebuilt.
      std::size_t at = 0;
      while (at < text.size()) {
        const std::size_t length = utf8_sequence(std::string_view(text).substr(at));
        if (length == 0) {
          // On the first bad sequence, the whole text is rebuilt from its start.
          return valid_utf8(text);
        }
        at += length;
      }
      return text;
    }
    nlohmann::json operator()(const Blob& bytes) const {
      auto array = nlohmann::json::array();
      array.get_ref<nlohmann::json::array_t&>().reserve(bytes.size());
      for (const std::uint8_t byte : bytes) {
        array.push_back(byte);
      }
      return array;
    }
  };
  return std::visit(Visitor{}, value);
}

nlohmann::json to_json(const Rows& rows) {
  // Column names are SQLite text too, and may hold bytes that are not UTF-8.
  std::vector<std::string> keys;
  keys.reserve(rows.columns.size());
  for (const auto& column : rows.columns) {
    keys.push_back(valid_utf8(column));
  }
  auto array = nlohmann::json::array();
  const std::size_t count = rows.size();
  array.get_ref<nlohmann::json::array_t&>().reserve(count);
  for (std::size_t row = 0; row < count; ++row) {
    auto object = nlohmann::json::object();
    for (std::size_t column = 0; column < keys.size(); ++column) {
      // Columns sharing a name, including names that become equal after repair, land on one key;
      // the later column's value wins.
      object[keys[column]] = to_json(rows.at(row, column));
    }
    array.push_back(std::move(object));
  }
  return array;
}

nlohmann::json to_json(const ExecuteResult& result) {
  return {{"rowsAffected", result.rows_affected}, {"lastInsertId", result.last_insert_id}};
}

bool is_byte_array(const nlohmann::json& value) {
  if (!value.is_array()) {
    return false;
  }
  for (const auto& element : value) {
    // Unsigned and signed integers are checked separately. Floating-point numbers, even whole
    // ones, and any other type fail, while an empty array passes.
    if (element.is_number_unsigned()) {
      if (element.get<std::uint64_t>() > 255) {
        return false;
      }
    } else if (element.is_number_integer()) {
      const auto number = element.get<std::int64_t>();
      if (number < 0 || number > 255) {
        return false;
      }
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace qel::runtime::sql
