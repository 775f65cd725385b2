/*
 * Reads the user's preferred UI languages in two calls, the first for the buffer length and the
 * second for the names, then splits the null-separated list into UTF-8 tags.
 */
#include "runtime/webview2/languages.hpp"

#include <string_view>

#include "runtime/webview2/sdk.hpp"
#include "runtime/windows/text.hpp"

namespace qel::runtime::webview2 {

std::vector<std::string> preferred_languages() {
  ULONG count = 0;
  ULONG length = 0;
  // With a null buffer the call only reports the length in characters, terminators included.
  if (GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &length) == FALSE ||
      length == 0) {
    return {};
  }
  // A list of names, each ended by a null character, and the list by one more.
  std::wstring names(length, L'\0');
  if (GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, names.data(), &length) == FALSE) {
    return {};
  }
  std::vector<std::string> tags;
  std::wstring_view rest(names.data(), names.size());
  // Stops at the empty name that ends the list: "en-US\0de-DE\0\0" gives two tags. A name that
  // does not convert to UTF-8 is skipped.
  while (!rest.empty() && rest.front() != L'\0') {
    const std::wstring_view name = rest.substr(0, rest.find(L'\0'));
    if (auto tag = windows::to_utf8(name)) {
      tags.push_back(std::move(*tag));
    }
    // std::min keeps remove_prefix in range when the last name has no terminator; find then gives
    // npos, and the name is the whole rest.
    rest.remove_prefix(std::min(rest.size(), name.size() + 1));
  }
  return tags;
}

}  // namespace qel::runtime::webview2
