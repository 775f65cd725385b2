// Domain to ASCII through libidn2.
//
// libidn2's TR46 processing is IDNA2008 lookup with the UTS #46 mapping in front. Where that
// disagrees with UTS #46 under the URL Standard's parameters, this file works around it:
//
// - An all-ASCII domain is only lower-cased (the URL Standard falls back to exactly that for
//   ASCII domains), so libidn2 never sees one.
// - IDNA2008 disallows symbols that UTS #46 keeps (U+2603 SNOWMAN, ...). When non-transitional
//   processing reports IDN2_DISALLOWED and the domain has none of the characters on which
//   transitional and non-transitional processing differ, the domain is processed again
//   transitionally, which validates against the UTS #46 table.
// - IDNA2008 rejects labels that begin or end with "-" or have "--" in the third and fourth
//   places; with CheckHyphens=false UTS #46 does not. Such a domain is processed with every
//   "-" replaced by "+", a character with the same Bidi class and the same standing in every
//   other check, and the "+" are turned back into "-" in the result. (Punycode copies basic
//   code points unchanged, and the encoding of the others does not depend on their values.)
// - libidn2 limits a domain to 255 octets (VerifyDnsLength=false has no limit): a longer one
//   is processed label by label.
//
// Not worked around (README.md lists them): labels whose Punycode form is longer than 63
// octets fail, and the Bidi rule is checked per label, not across the labels of a Bidi domain.

#include "runtime/url/idna.hpp"

#include <idn2.h>

#include <memory>

#include "runtime/url/chars.hpp"
#include "runtime/url/utf8.hpp"

namespace qel::url::detail {

namespace {

bool is_ascii(std::string_view s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      return false;
    }
  }
  return true;
}

bool starts_with_ace_prefix(std::string_view label) {
  return label.size() >= 4 && to_lower_ascii(label[0]) == 'x' && to_lower_ascii(label[1]) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

// The deviation characters, on which transitional processing differs: U+00DF, U+03C2, U+200C
// and U+200D.
bool has_deviation_character(std::string_view s) {
  return s.find("\xC3\x9F") != std::string_view::npos ||
         s.find("\xCF\x82") != std::string_view::npos ||
         s.find("\xE2\x80\x8C") != std::string_view::npos ||
         s.find("\xE2\x80\x8D") != std::string_view::npos;
}

// "+" and the characters that UTS #46 maps to "+": the hyphen placeholder cannot be used
// with them.
bool has_plus(std::string_view s) {
  return s.find('+') != std::string_view::npos ||
         s.find("\xEF\xBC\x8B") != std::string_view::npos ||  // U+FF0B
         s.find("\xE2\x81\xBA") != std::string_view::npos ||  // U+207A
         s.find("\xE2\x82\x8A") != std::string_view::npos ||  // U+208A
         s.find("\xEF\xB9\xA2") != std::string_view::npos;    // U+FE62
}

struct Idn2Free {
  void operator()(char* p) const noexcept { idn2_free(p); }
};

// libidn2's ToASCII on `input` (NUL-free UTF-8), with the transitional retry for symbols.
int idn2_to_ascii(const std::string& input, std::string& result) {
  constexpr int kNonTransitional = IDN2_NONTRANSITIONAL | IDN2_NO_ALABEL_ROUNDTRIP;
  constexpr int kTransitional = IDN2_TRANSITIONAL | IDN2_NO_ALABEL_ROUNDTRIP;
  char* raw = nullptr;
  int rc = idn2_to_ascii_8z(input.c_str(), &raw, kNonTransitional);
  std::unique_ptr<char, Idn2Free> output(raw);
  if (rc == IDN2_DISALLOWED && !has_deviation_character(input)) {
    raw = nullptr;
    rc = idn2_to_ascii_8z(input.c_str(), &raw, kTransitional);
    output.reset(raw);
  }
  if (rc == IDN2_OK && output != nullptr) {
    result.assign(output.get());
  }
  return rc;
}

void append_lower(std::string& out, std::string_view s) {
  for (const char c : s) {
    out.push_back(to_lower_ascii(c));
  }
}

// Splits at the UTS #46 label separators: U+002E, U+3002, U+FF0E and U+FF61. Calls
// f(label, is_last) for each label and stops when it returns false.
template <typename F>
bool for_each_label(std::string_view domain, F&& f) {
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < domain.size()) {
    std::size_t separator_length = 0;
    if (domain[i] == '.') {
      separator_length = 1;
    } else if (domain.substr(i, 3) == "\xE3\x80\x82" || domain.substr(i, 3) == "\xEF\xBC\x8E" ||
               domain.substr(i, 3) == "\xEF\xBD\xA1") {
      separator_length = 3;
    }
    if (separator_length == 0) {
      ++i;
      continue;
    }
    if (!f(domain.substr(start, i - start), false)) {
      return false;
    }
    i += separator_length;
    start = i;
  }
  return f(domain.substr(start), true);
}

bool starts_with_plus_prefix(std::string_view label) {
  return label.size() >= 4 && to_lower_ascii(label[0]) == 'x' && to_lower_ascii(label[1]) == 'n' &&
         label[2] == '+' && label[3] == '+';
}

// ToASCII of `input` with the hyphen workaround.
int to_ascii(std::string_view input, std::string& result) {
  std::string text(input);
  const int rc = idn2_to_ascii(text, result);
  if (rc != IDN2_HYPHEN_STARTEND && rc != IDN2_2HYPHEN) {
    return rc;
  }
  // An "xn--" label in the input must be checked as Punycode, which the placeholder hides.
  const bool has_ace_label = !for_each_label(
      text, [](std::string_view label, bool) { return !starts_with_ace_prefix(label); });
  if (has_ace_label || has_plus(text)) {
    return rc;
  }
  for (char& c : text) {
    if (c == '-') {
      c = '+';
    }
  }
  if (idn2_to_ascii(text, result) != IDN2_OK) {
    return rc;
  }
  // A label whose mapped form begins with "xn--" would have been decoded as Punycode.
  const bool hidden_ace_label = !for_each_label(result, [](std::string_view label, bool) {
    return !starts_with_plus_prefix(label) &&
           !(starts_with_ace_prefix(label) && starts_with_plus_prefix(label.substr(4)));
  });
  if (hidden_ace_label) {
    return IDN2_INVALID_NONTRANSITIONAL;
  }
  for (char& c : result) {
    if (c == '+') {
      c = '-';
    }
  }
  return IDN2_OK;
}

// Domain to ASCII label by label, for domains over libidn2's length limit.
bool labels_to_ascii(std::string_view domain, std::string& out) {
  std::string label_result;
  return for_each_label(domain, [&](std::string_view label, bool last) {
    if (is_ascii(label) && !starts_with_ace_prefix(label)) {
      append_lower(out, label);
    } else {
      if (to_ascii(label, label_result) != IDN2_OK) {
        return false;
      }
      out.append(label_result);
    }
    if (!last) {
      out.push_back('.');
    }
    return true;
  });
}

// The checks of domain to ASCII on its result.
bool is_acceptable_result(std::string_view result) {
  if (result.empty()) {
    return false;
  }
  for (const char c : result) {
    if (is(c, kForbiddenDomain)) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool domain_to_ascii(std::string_view domain, std::string& out) {
  const std::size_t start = out.size();
  if (is_ascii(domain)) {
    // UTS #46 leaves an ASCII domain as it is apart from lower-casing, or fails on an "xn--"
    // label, in which case the URL Standard takes the lower-cased domain all the same.
    out.resize(start + domain.size());
    for (std::size_t i = 0; i < domain.size(); ++i) {
      const char c = domain[i];
      if (is(c, kForbiddenDomain)) {
        return false;
      }
      out[start + i] = to_lower_ascii(c);
    }
    return !domain.empty();
  }
  // U+FFFD, which invalid UTF-8 decodes to, is disallowed; NUL is a forbidden code point.
  if (!is_valid_utf8(domain) || domain.find('\0') != std::string_view::npos) {
    return false;
  }

  std::string result;
  const int rc = to_ascii(domain, result);
  if (rc == IDN2_OK) {
    if (!is_acceptable_result(result)) {
      return false;
    }
    out.append(result);
    return true;
  }
  if (rc != IDN2_TOO_BIG_DOMAIN) {
    return false;
  }
  if (!labels_to_ascii(domain, out)) {
    return false;
  }
  return is_acceptable_result(std::string_view(out).substr(start));
}

}  // namespace qel::url::detail
