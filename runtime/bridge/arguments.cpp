#include "runtime/bridge/arguments.hpp"

#include <optional>

namespace qel::runtime::bridge {
namespace {

// The code unit of the escape "\uXXXX" at `at`, if there is one.
std::optional<unsigned> escaped_unit(std::string_view text, std::size_t at) {
  // A full escape needs six characters: the backslash, the 'u' and four hex digits. Text that ends
  // sooner holds no escape.
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') {
    return std::nullopt;
  }
  unsigned unit = 0;
  for (std::size_t index = at + 2; index < at + 6; ++index) {
    const char c = text[index];
    unit <<= 4U;
    if (c >= '0' && c <= '9') {
      unit |= static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      unit |= static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      unit |= static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
  }
  return unit;
}

bool is_high(unsigned unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low(unsigned unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

std::string replace_lone_surrogates(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  bool in_string = false;
  std::size_t at = 0;
  while (at < json.size()) {
    const char c = json[at];
    if (!in_string) {
      // Outside a string, only a quote changes the state.
      in_string = c == '"';
      out.push_back(c);
      ++at;
      continue;
    }
    if (c == '"') {
      in_string = false;
      out.push_back(c);
      ++at;
      continue;
    }
    // A backslash that is the last character is copied as it is.
    if (c != '\\' || at + 1 >= json.size()) {
      out.push_back(c);
      ++at;
      continue;
    }
    const auto unit = escaped_unit(json, at);
    if (!unit) {
      // Both characters are copied together so that an escaped quote does not end the string and
      // the second backslash of `\\` is not read as the start of an escape.
      out.append(json.substr(at, 2));  // any other escape, the escaped quote included
      at += 2;
      continue;
    }
    if (is_high(*unit)) {
      if (const auto next = escaped_unit(json, at + 6); next && is_low(*next)) {
        out.append(json.substr(at, 12));
        at += 12;
        continue;
      }
    }
    if (is_high(*unit) || is_low(*unit)) {
      out.append("\\ufffd");
    } else {
      out.append(json.substr(at, 6));
    }
    at += 6;
  }
  return out;
}

nlohmann::json parse_arguments(std::string_view json) {
  auto args = nlohmann::json::parse(replace_lone_surrogates(json), nullptr, false);
  // With exceptions off, text that fails to parse yields a discarded value. That value is not an
  // object, so it becomes an empty object, just like a parsed array or number.
  return args.is_object() ? std::move(args) : nlohmann::json::object();
}

}  // namespace qel::runtime::bridge
