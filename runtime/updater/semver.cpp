/*
 * Parses semantic version text into Version, prints it back, and orders versions by precedence.
 * parse_version first cuts off build metadata, then the pre-release, then checks the three core
 * numbers and both identifier lists. Every error quotes the whole input through backticked.
 * compare_precedence compares core numbers, then pre-release identifiers through
 * compare_identifier, which orders digit strings by length and then text rather than converting
 * them, so numeric pre-release identifiers have no size limit.
 */
#include "runtime/updater/semver.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>

#include "runtime/updater/backticked.hpp"

namespace qel::runtime::updater {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) {
  return std::ranges::all_of(s, is_digit);
}

Result<std::uint64_t> parse_core_number(std::string_view text, std::string_view what,
                                        std::string_view whole) {
  // "0" is the only core number that may start with 0, so "01" fails.
  if (text.empty() || !all_digits(text)) {
    return fail(backticked(whole) + " is not a semantic version: the " + std::string(what) +
                " version must be a number");
  }
  if (text.size() > 1 && text.front() == '0') {
    return fail(backticked(whole) + " is not a semantic version: the " + std::string(what) +
                " version has a leading zero");
  }
  std::uint64_t value = 0;
  // For all-digit text this fails only on overflow, i.e. above 18446744073709551615.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) {
    return fail(backticked(whole) + " is not a semantic version: the " + std::string(what) +
                " version is too large");
  }
  return value;
}

Result<std::vector<std::string>> parse_identifiers(std::string_view text, bool numeric_rules,
                                                   std::string_view what, std::string_view whole) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view id =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Pieces between dots must be non-empty, so "1.0.0-" and "1.0.0-rc." both fail.
    if (id.empty()) {
      return fail(backticked(whole) + " is not a semantic version: empty " + std::string(what) +
                  " identifier");
    }
    if (!std::ranges::all_of(id, is_identifier_char)) {
      return fail(backticked(whole) + " is not a semantic version: invalid character in the " +
                  std::string(what));
    }
    // Only pre-release identifiers reject leading zeros, and only when wholly numeric: "01" fails,
    // while "0a" and build metadata "001" pass.
    if (numeric_rules && id.size() > 1 && id.front() == '0' && all_digits(id)) {
      return fail(backticked(whole) + " is not a semantic version: numeric " + std::string(what) +
                  " identifier with a leading zero");
    }
    out.emplace_back(id);
    if (dot == std::string_view::npos) {
      return out;
    }
    start = dot + 1;
  }
}

// Numeric identifiers have no leading zeros, so the longer one is the larger; equal lengths
// compare digit by digit. No size limit applies to them.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  // Example: "10" vs "9" is greater by length; "12" vs "19" compares as text.
  if (a.size() != b.size()) {
    return a.size() <=> b.size();
  }
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool a_numeric = all_digits(a);
  const bool b_numeric = all_digits(b);
  if (a_numeric && b_numeric) {
    return compare_numeric(a, b);
  }
  if (a_numeric != b_numeric) {
    // Numeric ranks below alphanumeric ("1" < "alpha"). Two alphanumeric identifiers compare by
    // byte, so "Beta" < "alpha".
    return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  return a.compare(b) <=> 0;
}

}  // namespace

std::string Version::text() const {
  std::string out =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (std::size_t i = 0; i < pre_release.size(); ++i) {
    out += (i == 0 ? "-" : ".") + pre_release[i];
  }
  for (std::size_t i = 0; i < build.size(); ++i) {
    out += (i == 0 ? "+" : ".") + build[i];
  }
  return out;
}

Result<Version> parse_version(std::string_view text) {
  std::string_view rest = text;
  std::string_view build_text;
  std::string_view pre_text;
  bool has_build = false;
  bool has_pre = false;
  // '+' is split off first because build metadata may hold '-', as in "1.0.0+build-5"; a
  // pre-release may hold '-' too, as in "1.0.0-rc-1".
  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    build_text = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    has_build = true;
  }
  if (const std::size_t minus = rest.find('-'); minus != std::string_view::npos) {
    pre_text = rest.substr(minus + 1);
    rest = rest.substr(0, minus);
    has_pre = true;
  }

  const std::size_t dot1 = rest.find('.');
  const std::size_t dot2 =
      dot1 == std::string_view::npos ? std::string_view::npos : rest.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos || rest.find('.', dot2 + 1) != std::string_view::npos) {
    return fail(backticked(text) +
                " is not a semantic version: expected MAJOR.MINOR.PATCH with three numbers");
  }

  Version v;
  auto major = parse_core_number(rest.substr(0, dot1), "major", text);
  if (!major) {
    return fail(major.error());
  }
  auto minor = parse_core_number(rest.substr(dot1 + 1, dot2 - dot1 - 1), "minor", text);
  if (!minor) {
    return fail(minor.error());
  }
  auto patch = parse_core_number(rest.substr(dot2 + 1), "patch", text);
  if (!patch) {
    return fail(patch.error());
  }
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;

  if (has_pre) {
    auto ids = parse_identifiers(pre_text, true, "pre-release", text);
    if (!ids) {
      return fail(ids.error());
    }
    v.pre_release = std::move(*ids);
  }
  if (has_build) {
    auto ids = parse_identifiers(build_text, false, "build metadata", text);
    if (!ids) {
      return fail(ids.error());
    }
    v.build = std::move(*ids);
  }
  return v;
}

std::strong_ordering compare_precedence(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; std::is_neq(c)) {
    return c;
  }
  if (auto c = a.minor <=> b.minor; std::is_neq(c)) {
    return c;
  }
  if (auto c = a.patch <=> b.patch; std::is_neq(c)) {
    return c;
  }
  // A normal version ranks above any of its pre-releases.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // true ranks above false, so 1.0.0 > 1.0.0-rc.1, and two empty lists are equal.
    return a.pre_release.empty() <=> b.pre_release.empty();
  }
  const std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = compare_identifier(a.pre_release[i], b.pre_release[i]); std::is_neq(c)) {
      return c;
    }
  }
  // With every shared identifier equal, the longer list ranks higher: 1.0.0-alpha < 1.0.0-alpha.1.
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace qel::runtime::updater
