/*
 * Converts UTF-16 code units to UTF-8. decode_utf16 pairs surrogates into code points and
 * append_utf8 encodes each one. The two public functions differ only in whether a lone surrogate
 * fails the whole text or becomes U+FFFD.
 */
#include "runtime/os/path_text.hpp"

#include <cstdint>

namespace qel::runtime {

namespace {

void append_utf8(std::string& out, std::uint32_t code_point) {
  const auto byte = [](std::uint32_t value) { return static_cast<char>(value); };
  // The byte count follows the range; e.g. U+00E9 is below 0x800, so it becomes 0xC3 0xA9.
  if (code_point < 0x80U) {
    out.push_back(byte(code_point));
  } else if (code_point < 0x800U) {
    out.push_back(byte(0xC0U | (code_point >> 6U)));
    out.push_back(byte(0x80U | (code_point & 0x3FU)));
  } else if (code_point < 0x10000U) {
    out.push_back(byte(0xE0U | (code_point >> 12U)));
    out.push_back(byte(0x80U | ((code_point >> 6U) & 0x3FU)));
    out.push_back(byte(0x80U | (code_point & 0x3FU)));
  } else {
    out.push_back(byte(0xF0U | (code_point >> 18U)));
    out.push_back(byte(0x80U | ((code_point >> 12U) & 0x3FU)));
    out.push_back(byte(0x80U | ((code_point >> 6U) & 0x3FU)));
    out.push_back(byte(0x80U | (code_point & 0x3FU)));
  }
}

constexpr std::uint32_t kReplacement = 0xFFFDU;

// Decodes UTF-16; an unpaired surrogate becomes `replacement`, or ends the decoding with
// nothing when there is none.
std::optional<std::string> decode_utf16(std::u16string_view units,
                                        std::optional<std::uint32_t> replacement) {
  std::string out;
  // One byte per unit is only a lower bound; units above U+007F grow the string further.
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const std::uint32_t unit = units[i];
    if (unit >= 0xD800U && unit <= 0xDBFFU && i + 1 < units.size() && units[i + 1] >= 0xDC00U &&
        units[i + 1] <= 0xDFFFU) {
      const std::uint32_t low = units[i + 1];
      // E.g. 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      append_utf8(out, 0x10000U + ((unit - 0xD800U) << 10U) + (low - 0xDC00U));
      ++i;
    } else if (unit >= 0xD800U && unit <= 0xDFFFU) {
      if (!replacement) {
        return std::nullopt;
      }
      append_utf8(out, *replacement);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> utf8_of_utf16(std::u16string_view units) {
  return decode_utf16(units, std::nullopt);
}

std::string utf8_of_utf16_replacing(std::u16string_view units) {
  // With a replacement given, decoding always returns text, so value_or never applies.
  return decode_utf16(units, kReplacement).value_or(std::string());
}

}  // namespace qel::runtime
