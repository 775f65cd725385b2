/*
 * Turns the session's locale variables into an ordered list of language tags without repeats.
 * preferred_languages splits LANGUAGE on colons, then takes the first non-empty one of LC_ALL,
 * LC_MESSAGES and LANG. Each name goes through add, which converts it with tag_of_locale_name and
 * drops it when it cannot be converted or is already listed. The ASCII helpers keep the result
 * independent of the process's current locale.
 */
#include "runtime/linux/languages.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace qel::runtime::linux_session {

namespace {

bool is_ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_ascii_alnum(char c) {
  return is_ascii_alpha(c) || (c >= '0' && c <= '9');
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// "ll[_CC][.codeset][@modifier]" -> "ll[-CC]"; nothing for C, POSIX and anything else.
std::optional<std::string> tag_of_locale_name(std::string_view name) {
  // Cuts at whichever of '.' and '@' comes first, e.g. "pt_BR.UTF-8@euro" gives "pt_BR"; when
  // neither is present, npos keeps the whole name.
  name = name.substr(0, std::min(name.find('.'), name.find('@')));
  const auto separator = name.find('_');
  const std::string_view language = name.substr(0, separator);
  // "C" (one letter) and "POSIX" (five) fail this length check.
  if (language.size() < 2 || language.size() > 3 ||
      !std::ranges::all_of(language, is_ascii_alpha)) {
    return std::nullopt;
  }
  std::string tag;
  std::ranges::transform(language, std::back_inserter(tag), lower);
  if (separator != std::string_view::npos) {
    const std::string_view region = name.substr(separator + 1);
    const bool alpha_region = region.size() == 2 && std::ranges::all_of(region, is_ascii_alpha);
    // A three-digit region is kept as it is, e.g. "es_419" gives "es-419".
    const bool numeric_region = region.size() == 3 && std::ranges::all_of(region, [](char c) {
                                  return c >= '0' && c <= '9';
                                });
    if (!alpha_region && !numeric_region) {
      return std::nullopt;
    }
    tag += '-';
    std::ranges::transform(region, std::back_inserter(tag), upper);
  }
  if (!std::ranges::all_of(tag, [](char c) { return is_ascii_alnum(c) || c == '-'; })) {
    return std::nullopt;
  }
  return tag;
}

void add(std::vector<std::string>& tags, std::string_view locale_name) {
  if (auto tag = tag_of_locale_name(locale_name);
      tag && std::ranges::find(tags, *tag) == tags.end()) {
    tags.push_back(std::move(*tag));
  }
}

}  // namespace

std::vector<std::string> preferred_languages(const EnvironmentLookup& environment) {
  std::vector<std::string> tags;
  // An empty entry ("a::b", or a leading colon) is an empty name, which tag_of_locale_name
  // refuses; a trailing colon ends the loop.
  if (const char* list = environment("LANGUAGE"); list != nullptr) {
    std::string_view rest(list);
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      add(tags, rest.substr(0, colon));
      rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
  }
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* value = environment(variable); value != nullptr && *value != '\0') {
      add(tags, value);
      // Stops at the first set variable even when its value adds nothing, so LC_ALL=C leaves LANG
      // unread.
      break;
    }
  }
  return tags;
}

std::vector<std::string> preferred_languages() {
  return preferred_languages([](const char* name) { return std::getenv(name); });
}

}  // namespace qel::runtime::linux_session
