// Byte classes used by the URL parser. All of them are ASCII classes: a byte 0x80..0xFF is in
// none of them.
#pragma once

#include <array>
#include <cstdint>

namespace qel::url::detail {

enum CharClass : std::uint8_t {
  kAlpha = 1U << 0U,
  kDigit = 1U << 1U,
  kHexDigit = 1U << 2U,
  kSchemeChar = 1U << 3U,       // ASCII alphanumeric, '+', '-', '.'
  kForbiddenHost = 1U << 4U,    // forbidden host code points
  kForbiddenDomain = 1U << 5U,  // forbidden domain code points
  kC0OrSpace = 1U << 6U,        // C0 control or space
};

constexpr std::array<std::uint8_t, 256> make_char_table() {
  std::array<std::uint8_t, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    std::uint8_t v = 0;
    const bool alpha = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
    const bool digit = b >= '0' && b <= '9';
    if (alpha) {
      v |= kAlpha;
    }
    if (digit) {
      v |= kDigit;
    }
    if (digit || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F')) {
      v |= kHexDigit;
    }
    if (alpha || digit || b == '+' || b == '-' || b == '.') {
      v |= kSchemeChar;
    }
    const bool forbidden_host = b == 0 || b == '\t' || b == '\n' || b == '\r' || b == ' ' ||
                                b == '#' || b == '/' || b == ':' || b == '<' || b == '>' ||
                                b == '?' || b == '@' || b == '[' || b == '\\' || b == ']' ||
                                b == '^' || b == '|';
    if (forbidden_host) {
      v |= kForbiddenHost;
    }
    if (forbidden_host || b < 0x20 || b == '%' || b == 0x7F) {
      v |= kForbiddenDomain;
    }
    if (b <= 0x20) {
      v |= kC0OrSpace;
    }
    table[b] = v;
  }
  return table;
}

inline constexpr std::array<std::uint8_t, 256> kCharTable = make_char_table();

constexpr bool is(char c, CharClass cls) {
  return (kCharTable[static_cast<unsigned char>(c)] & cls) != 0;
}

constexpr char to_lower_ascii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

}  // namespace qel::url::detail
