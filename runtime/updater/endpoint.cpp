/*
 * Expands placeholders in an update URL template in one left-to-right pass: an opening delimiter
 * followed by a known name and a closing delimiter is replaced by the value, and every other byte
 * is copied as it is.
 */
#include "runtime/updater/endpoint.hpp"

#include <array>
#include <cctype>
#include <cstddef>
#include <utility>

namespace qel::runtime::updater {

namespace {

char lower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// The length of the delimiter ("{{", "}}", "%7B%7B", "%7D%7D") at `pos`, or 0.
std::size_t delimiter_at(std::string_view text, std::size_t pos, char brace, char hex) {
  // The literal form needs two brace characters; the encoded form needs two "%7" triples ending in
  // the given hex digit, compared lower-cased so %7B and %7b both match.
  if (text.size() - pos >= 2 && text[pos] == brace && text[pos + 1] == brace) {
    return 2;
  }
  if (text.size() - pos >= 6) {
    for (std::size_t i = 0; i < 6; i += 3) {
      if (text[pos + i] != '%' || text[pos + i + 1] != '7' || lower(text[pos + i + 2]) != hex) {
        return 0;
      }
    }
    return 6;
  }
  return 0;
}

}  // namespace

std::string fill_placeholders(std::string_view url_template, const PlaceholderValues& values) {
  const std::array<std::pair<std::string_view, std::string_view>, 4> names{{
      {"current_version", values.current_version},
      {"target", values.target},
      {"arch", values.arch},
      {"bundle_type", values.bundle_type},
  }};
  std::string out;
  std::size_t pos = 0;
  while (pos < url_template.size()) {
    if (const std::size_t open = delimiter_at(url_template, pos, '{', 'b'); open != 0) {
      bool replaced = false;
      for (const auto& [name, value] : names) {
        // Opening and closing forms may be mixed, so "{{arch%7D%7D" is replaced; an unknown or
        // unclosed name only copies the opening byte, and scanning resumes at the next one.
        if (url_template.substr(pos + open, name.size()) != name) {
          continue;
        }
        const std::size_t close_pos = pos + open + name.size();
        if (const std::size_t close = delimiter_at(url_template, close_pos, '}', 'd'); close != 0) {
          out += value;
          pos = close_pos + close;
          replaced = true;
          break;
        }
      }
      if (replaced) {
        continue;
      }
    }
    out += url_template[pos];
    ++pos;
  }
  return out;
}

}  // namespace qel::runtime::updater
