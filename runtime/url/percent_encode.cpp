/*
 * Percent-encodes strings against a set from the shared encode table and decodes them back.
 * Encoding appends into the caller's string, while decoding returns a new one.
 */
#include "runtime/url/percent_encode.hpp"

namespace qel::url::detail {

namespace {
constexpr std::string_view kUpperHex = "0123456789ABCDEF";
}  // namespace

void append_percent_encoded_byte(std::string& out, unsigned char byte) {
  // The high nibble picks the first digit and the low nibble the second, so byte 0x2F gives "%2F".
  const char encoded[3] = {'%', kUpperHex[byte >> 4U], kUpperHex[byte & 0x0FU]};
  out.append(encoded, 3);
}

void append_percent_encoded(std::string& out, std::string_view input, EncodeSet set) {
  // Copy runs of bytes that need no encoding in one go.
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < input.size(); ++i) {
    const auto byte = static_cast<unsigned char>(input[i]);
    if (in_encode_set(byte, set)) {
      // Flushes the unencoded run before this byte; when two encoded bytes are adjacent the run is
      // empty.
      out.append(input.substr(run_start, i - run_start));
      append_percent_encoded_byte(out, byte);
      run_start = i + 1;
    }
  }
  out.append(input.substr(run_start));
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    const char c = input[i];
    // Needs two more bytes after the '%'. "%4" at the end or "%zz" falls through and copies the
    // '%' unchanged.
    if (c == '%' && i + 2 < input.size()) {
      const int hi = hex_value(input[i + 1]);
      const int lo = hex_value(input[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // For "%41", hi is 4 and lo is 1, giving byte 0x41; the i += 2 then consumes both digits.
        out.push_back(static_cast<char>((hi << 4) | lo));
        i += 2;
        continue;
      }
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace qel::url::detail
