#include "runtime/downloads/file_name.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace qel::runtime::downloads {
namespace {

// The length of the UTF-8 sequence that starts at `at`, or 0 when it is not a valid one;
// `control` tells whether it encodes a control character.
std::size_t utf8_sequence(std::string_view text, std::size_t at, bool& control) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  char32_t value = 0;
  control = false;
  if (lead < 0x80) {
    control = lead < 0x20 || lead == 0x7F;
    return 1;
  }
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
  } else {
    return 0;
  }
  if (at + length > text.size()) {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) {
      return 0;
    }
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  constexpr std::array<char32_t, 5> kSmallest{0, 0, 0x80, 0x800, 0x10000};
  if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return 0;
  }
  // C1 control characters (U+0080 to U+009F) and the line and paragraph separators.
  control = (value >= 0x80 && value <= 0x9F) || value == 0x2028 || value == 0x2029;
  return length;
}

bool forbidden_on_windows(char c) {
  return c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' || c == '*';
}

// The text with every control character, invalid UTF-8 sequence and forbidden character
// replaced by "_".
std::string clean_characters(std::string_view text, NameRules rules) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    bool control = false;
    const std::size_t length = utf8_sequence(text, at, control);
    const char c = text[at];
    if (length == 0) {
      out += '_';
      ++at;
      continue;
    }
    if (control || (rules == NameRules::kWindows && length == 1 && forbidden_on_windows(c))) {
      out += '_';
    } else {
      out.append(text.substr(at, length));
    }
    at += length;
  }
  return out;
}

std::string_view trim(std::string_view text) {
  const auto edge = [](char c) { return c == '.' || c == ' '; };
  while (!text.empty() && edge(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && edge(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

std::string upper(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  });
  return out;
}

// CON, PRN, AUX, NUL, COM0-9, LPT0-9 (also with the superscript digits Windows counts), with
// or without an extension: Windows opens the device instead of a file of that name.
bool windows_device_name(std::string_view name) {
  const std::string stem = upper(trim(name.substr(0, name.find('.'))));
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" ||
      stem == "CONOUT$") {
    return true;
  }
  if (stem.starts_with("COM") || stem.starts_with("LPT")) {
    const std::string_view rest = std::string_view(stem).substr(3);
    return (rest.size() == 1 && std::isdigit(static_cast<unsigned char>(rest[0])) != 0) ||
           rest == "\xC2\xB9" || rest == "\xC2\xB2" || rest == "\xC2\xB3";
  }
  return false;
}

// The first `limit` bytes or fewer, ending on a character boundary.
std::string_view cut(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) {
    return text;
  }
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
    --end;
  }
  return text.substr(0, end);
}

// Where the extension starts (its dot), or npos: ".tar.gz" and the like count as one.
std::size_t extension_start(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) {
    return std::string_view::npos;
  }
  if (const std::size_t tar = name.rfind(".tar.", dot);
      tar != std::string_view::npos && tar > 0 && tar + 4 == dot) {
    return tar;
  }
  return dot;
}

std::string shorten(std::string_view name) {
  if (name.size() <= kMaxNameBytes) {
    return std::string(name);
  }
  constexpr std::size_t kLongestKeptExtension = 20;
  const std::size_t at = extension_start(name);
  if (at != std::string_view::npos && name.size() - at <= kLongestKeptExtension) {
    const std::string_view extension = name.substr(at);
    return std::string(trim(cut(name.substr(0, at), kMaxNameBytes - extension.size()))) +
           std::string(extension);
  }
  return std::string(trim(cut(name, kMaxNameBytes)));
}

}  // namespace

std::string safe_file_name(std::string_view suggested, NameRules rules) {
  // Only the last part of a path: both separators count, on every platform, since the name
  // comes from a server that may have either in mind.
  if (const std::size_t slash = suggested.find_last_of("/\\"); slash != std::string_view::npos) {
    suggested.remove_prefix(slash + 1);
  }
  std::string name = clean_characters(suggested, rules);
  name = shorten(trim(name));
  name = std::string(trim(name));
  if (name.empty()) {
    return std::string(kFallbackName);
  }
  if (rules == NameRules::kWindows && windows_device_name(name)) {
    // A new string rather than an insert: g++ 12 at -O3 reads insert(0, …) as an overlapping
    // copy and warns.
    return "_" + name;
  }
  return name;
}

std::string numbered_name(std::string_view name, unsigned number) {
  if (number == 0) {
    return std::string(name);
  }
  const std::string suffix = " (" + std::to_string(number) + ")";
  const std::size_t at = extension_start(name);
  if (at == std::string_view::npos) {
    return std::string(name) + suffix;
  }
  return std::string(name.substr(0, at)) + suffix + std::string(name.substr(at));
}

}  // namespace qel::runtime::downloads
