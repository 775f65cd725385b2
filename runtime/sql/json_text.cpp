/*
 * Appends JSON values straight to one string, checking the limit before each value and, inside
 * long strings and byte arrays, about every 4096 input bytes. Once check() sees the text past its
 * limit, too_long stays set and later appends do nothing, so the text may pass its limit by part
 * of one value. Numbers go through std::to_chars, strings are escaped byte by byte with UTF-8
 * sequences measured by utf8_sequence, and blobs become arrays of decimal numbers.
 */
#include "runtime/sql/json_text.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include "runtime/sql/value.hpp"

namespace qel::runtime::sql {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::string_view kHex = "0123456789abcdef";

}  // namespace

void JsonText::raw(std::string_view text) {
  if (check()) {
    text_.append(text);
  }
}

void JsonText::number(std::int64_t value) {
  std::array<char, 24> buffer{};
  // 24 bytes hold the longest int64, "-9223372036854775808" at 20 characters, so to_chars always
  // fits.
  const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value).ptr;
  raw(std::string_view(buffer.data(), static_cast<std::size_t>(end - buffer.data())));
}

void JsonText::number(double value) {
  if (!std::isfinite(value)) {
    raw("null");
    return;
  }
  // The shortest text that reads back as the same double.
  std::array<char, 32> buffer{};
  // With no format given, to_chars writes the shortest text that round-trips: 0.1 gives "0.1" and
  // 1e300 gives "1e+300".
  const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value).ptr;
  raw(std::string_view(buffer.data(), static_cast<std::size_t>(end - buffer.data())));
}

void JsonText::string(std::string_view text) {
  if (!check()) {
    return;
  }
  text_.push_back('"');
  std::size_t since_check = 0;
  while (!text.empty()) {
    // Runs of characters that need no escape are copied at once.
    std::size_t plain = 0;
    while (plain < text.size()) {
      const auto c = static_cast<unsigned char>(text[plain]);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) {
        break;
      }
      ++plain;
    }
    text_.append(text.substr(0, plain));
    text.remove_prefix(plain);
    since_check += plain;
    if (text.empty()) {
      break;
    }
    const auto c = static_cast<unsigned char>(text.front());
    if (c >= 0x80) {
      // A sequence of nonzero length is copied as it is; otherwise U+FFFD is written and only the
      // lead byte is skipped, so the next byte is examined afresh.
      const std::size_t length = utf8_sequence(text);
      text_.append(length > 0 ? text.substr(0, length) : kReplacement);
      text.remove_prefix(length > 0 ? length : 1);
    } else {
      text_.push_back('\\');
      switch (c) {
        case '"':
        case '\\':
          text_.push_back(static_cast<char>(c));
          break;
        case '\n':
          text_.push_back('n');
          break;
        case '\r':
          text_.push_back('r');
          break;
        case '\t':
          text_.push_back('t');
          break;
        default:
          text_.append("u00");
          text_.push_back(kHex[c >> 4]);
          text_.push_back(kHex[c & 0xF]);
      }
      text.remove_prefix(1);
    }
    // since_check counts input bytes, with each escaped byte counted once. Returning here leaves
    // the string without its closing quote, and too_long() reports this.
    if (++since_check >= 4096) {
      since_check = 0;
      if (!check()) {
        return;
      }
    }
  }
  text_.push_back('"');
}

void JsonText::bytes(std::span<const std::uint8_t> bytes) {
  if (!check()) {
    return;
  }
  text_.push_back('[');
  std::size_t written = 0;
  for (const std::uint8_t byte : bytes) {
    if (written > 0) {
      text_.push_back(',');
    }
    // Digits are written without leading zeros: 7 gives "7", 42 gives "42" and 255 gives "255".
    if (byte >= 100) {
      text_.push_back(static_cast<char>('0' + byte / 100));
    }
    if (byte >= 10) {
      text_.push_back(static_cast<char>('0' + byte / 10 % 10));
    }
    text_.push_back(static_cast<char>('0' + byte % 10));
    if (++written % 4096 == 0 && !check()) {
      return;
    }
  }
  raw("]");
}

}  // namespace qel::runtime::sql
