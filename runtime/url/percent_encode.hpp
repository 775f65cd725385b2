// Percent-encode sets and percent-encoding/decoding of the URL Standard.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qel::url::detail {

// The percent-encode sets, each a bit in one 256-entry table. Every set contains the bytes
// 0x80..0xFF, so encoding a UTF-8 string byte by byte gives the UTF-8 percent-encoding of its
// code points.
enum class EncodeSet : std::uint8_t {
  kC0Control = 1U << 0U,
  kFragment = 1U << 1U,
  kQuery = 1U << 2U,
  kSpecialQuery = 1U << 3U,
  kPath = 1U << 4U,
  kUserinfo = 1U << 5U,
  kComponent = 1U << 6U,
};

constexpr std::array<std::uint8_t, 256> make_encode_table() {
  std::array<std::uint8_t, 256> table{};
  const auto bit = [](EncodeSet set) { return static_cast<std::uint8_t>(set); };
  for (std::size_t b = 0; b < 256; ++b) {
    const bool c0 = b < 0x20 || b > 0x7E;
    const bool fragment = c0 || b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
    const bool query = c0 || b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
    const bool special_query = query || b == '\'';
    const bool path = query || b == '?' || b == '^' || b == '`' || b == '{' || b == '}';
    const bool userinfo = path || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' ||
                          (b >= '[' && b <= ']') || b == '|';
    const bool component = userinfo || (b >= '$' && b <= '&') || b == '+' || b == ',';
    std::uint8_t v = 0;
    if (c0) {
      v |= bit(EncodeSet::kC0Control);
    }
    if (fragment) {
      v |= bit(EncodeSet::kFragment);
    }
    if (query) {
      v |= bit(EncodeSet::kQuery);
    }
    if (special_query) {
      v |= bit(EncodeSet::kSpecialQuery);
    }
    if (path) {
      v |= bit(EncodeSet::kPath);
    }
    if (userinfo) {
      v |= bit(EncodeSet::kUserinfo);
    }
    if (component) {
      v |= bit(EncodeSet::kComponent);
    }
    table[b] = v;
  }
  return table;
}

inline constexpr std::array<std::uint8_t, 256> kEncodeTable = make_encode_table();

// True when `byte` is in `set`.
constexpr bool in_encode_set(unsigned char byte, EncodeSet set) {
  return (kEncodeTable[byte] & static_cast<std::uint8_t>(set)) != 0;
}

// Appends "%XX" (upper-case hex digits) for `byte` to `out`.
void append_percent_encoded_byte(std::string& out, unsigned char byte);

// Appends `input` to `out`, percent-encoding the bytes in `set`. `input` is UTF-8.
void append_percent_encoded(std::string& out, std::string_view input, EncodeSet set);

// Value of an ASCII hex digit, or -1.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// The percent-decoding of `input` (a byte string); a '%' not followed by two hex digits stays.
std::string percent_decode(std::string_view input);

}  // namespace qel::url::detail
