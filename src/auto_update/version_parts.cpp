/*
 * Splits the text at each dot and turns every piece into a number, stopping at the first bad
 * piece; the whole text is passed along only for the error message.
 */
#include "src/auto_update/version_parts.hpp"

#include <charconv>
#include <string>

namespace qel::app {
namespace {

runtime::Result<std::uint64_t> parse_piece(std::string_view piece, std::string_view text) {
  // std::from_chars accepts no plus sign, so one is dropped here; "+" alone or "++1" still fails
  // below.
  if (piece.starts_with('+')) {
    piece.remove_prefix(1);
  }
  const auto invalid = [&] {
    return runtime::fail("invalid version part in `" + std::string(text) + "`");
  };
  if (piece.empty()) {
    return invalid();
  }
  for (const char c : piece) {
    if (c < '0' || c > '9') {
      return invalid();
    }
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (error != std::errc{} || end != piece.data() + piece.size()) {
    return invalid();
  }
  return value;
}

}  // namespace

runtime::Result<VersionParts> parse_version_parts(std::string_view text) {
  VersionParts parts;
  std::string_view rest = text;
  while (true) {
    const auto dot = rest.find('.');
    auto value = parse_piece(rest.substr(0, dot), text);
    if (!value) {
      return runtime::fail(value.error());
    }
    parts.push_back(*value);
    // A trailing dot leaves an empty rest, which fails as an empty piece: "1." fails, "1.10.0"
    // gives 1, 10, 0.
    if (dot == std::string_view::npos) {
      return parts;
    }
    rest.remove_prefix(dot + 1);
  }
}

}  // namespace qel::app
