/*
 * Validates and repairs UTF-8 with one decoder, sequence_length, which checks a lead byte and its
 * continuation bytes against the ranges of well-formed sequences. is_valid_utf8 stops at the first
 * ill-formed sequence. append_sanitized_utf8 copies well-formed sequences and turns each maximal
 * ill-formed prefix into one U+FFFD, then resumes after it.
 */
#include "runtime/url/utf8.hpp"

namespace qel::url::detail {

namespace {

// Length of the well-formed UTF-8 sequence at `i`, or 0 when it is ill-formed. On failure
// `valid_prefix` is the length of the maximal subpart that is replaced by one U+FFFD.
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& valid_prefix) {
  const auto lead = static_cast<unsigned char>(s[i]);
  valid_prefix = 1;
  if (lead < 0x80) {
    return 1;
  }
  std::size_t needed = 0;
  // These bounds apply only to the first continuation byte. The E0, ED, F0 and F4 cases narrow
  // them to exclude overlong forms, surrogates and code points above U+10FFFF.
  unsigned lower = 0x80;
  unsigned upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    if (lead == 0xE0) {
      lower = 0xA0;
    }
    if (lead == 0xED) {
      upper = 0x9F;
    }
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0) {
      lower = 0x90;
    }
    if (lead == 0xF4) {
      upper = 0x8F;
    }
  } else {
    // Bytes 0x80..0xC1 and 0xF5..0xFF never start a sequence, so each such byte alone becomes one
    // U+FFFD.
    return 0;
  }
  for (std::size_t k = 1; k <= needed; ++k) {
    if (i + k >= s.size()) {
      return 0;
    }
    const auto byte = static_cast<unsigned char>(s[i + k]);
    if (byte < lower || byte > upper) {
      return 0;
    }
    lower = 0x80;
    upper = 0xBF;
    // Grows the maximal subpart as each continuation byte passes. For E2 82 41, the byte 41 fails
    // with valid_prefix 2, so E2 82 become one U+FFFD and 41 is read next.
    valid_prefix = k + 1;
  }
  return needed + 1;
}

}  // namespace
}  // namespace qel::url::detail

namespace qel::url {

bool is_valid_utf8(std::string_view input) {
  std::size_t i = 0;
  std::size_t unused = 0;
  while (i < input.size()) {
    if (static_cast<unsigned char>(input[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = detail::sequence_length(input, i, unused);
    if (length == 0) {
      return false;
    }
    i += length;
  }
  return true;
}

}  // namespace qel::url

namespace qel::url::detail {

void append_sanitized_utf8(std::string& out, std::string_view input, bool drop_tab_newline) {
  std::size_t i = 0;
  while (i < input.size()) {
    const char c = input[i];
    if (static_cast<unsigned char>(c) < 0x80) {
      if (!drop_tab_newline || (c != '\t' && c != '\n' && c != '\r')) {
        out.push_back(c);
      }
      ++i;
      continue;
    }
    std::size_t valid_prefix = 0;
    const std::size_t length = sequence_length(input, i, valid_prefix);
    if (length == 0) {
      out.append("\xEF\xBF\xBD");
      // valid_prefix is at least 1, so the loop always advances.
      i += valid_prefix;
    } else {
      out.append(input.substr(i, length));
      i += length;
    }
  }
}

}  // namespace qel::url::detail
