/*
 * Reads a Content-Security-Policy header value by splitting it at commas into policies, then each
 * policy at semicolons into directives. The header sandboxes the origin when any policy's first
 * sandbox directive has no allow-same-origin token.
 */
#include "runtime/web/csp_sandbox.hpp"

#include <algorithm>

namespace qel::runtime {
namespace {

bool is_ascii_whitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

bool is_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool equals_ascii_lowercase(std::string_view text, std::string_view lowercase) {
  return text.size() == lowercase.size() && std::ranges::equal(text, lowercase, [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_ascii_whitespace(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && is_ascii_whitespace(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

// Calls visit(piece) for each piece of the text between separators.
template <typename Visit>
void split(std::string_view text, char separator, Visit&& visit) {
  while (true) {
    const auto end = text.find(separator);
    // npos as the length takes the rest of the text, so the last piece is visited too. An empty
    // text or a trailing separator gives an empty piece.
    visit(text.substr(0, end));
    if (end == std::string_view::npos) {
      return;
    }
    text.remove_prefix(end + 1);
  }
}

// Calls visit(token) for each run of characters between ASCII whitespace.
template <typename Visit>
void tokens(std::string_view text, Visit&& visit) {
  std::size_t at = 0;
  while (at < text.size()) {
    // Skipping whitespace first means leading, trailing or repeated whitespace yields no empty
    // tokens.
    while (at < text.size() && is_ascii_whitespace(text[at])) {
      ++at;
    }
    const std::size_t start = at;
    while (at < text.size() && !is_ascii_whitespace(text[at])) {
      ++at;
    }
    if (at > start) {
      visit(text.substr(start, at - start));
    }
  }
}

// One policy: its first `sandbox` directive, if any, decides.
bool policy_sandboxes_origin(std::string_view policy) {
  bool sandboxed = false;
  bool decided = false;
  split(policy, ';', [&](std::string_view directive) {
    directive = trim(directive);
    // Empty directives and those with any non-ASCII byte are ignored. Once a sandbox directive has
    // been found, every later directive is ignored too.
    if (decided || directive.empty() || !is_ascii(directive)) {
      return;
    }
    // The name ends at the first whitespace; for "sandbox" alone the name is the whole directive
    // and there are no tokens.
    const auto name_end = std::ranges::find_if(directive, is_ascii_whitespace);
    const auto name = directive.substr(0, static_cast<std::size_t>(name_end - directive.begin()));
    if (!equals_ascii_lowercase(name, "sandbox")) {
      return;
    }
    decided = true;
    bool same_origin = false;
    tokens(directive.substr(name.size()), [&](std::string_view token) {
      same_origin = same_origin || equals_ascii_lowercase(token, "allow-same-origin");
    });
    // "sandbox allow-scripts" sandboxes, while "SANDBOX Allow-Same-Origin" does not.
    sandboxed = !same_origin;
  });
  return sandboxed;
}

}  // namespace

bool sandboxes_origin(std::string_view policy_header) {
  bool sandboxed = false;
  split(policy_header, ',',
        [&](std::string_view policy) { sandboxed = sandboxed || policy_sandboxes_origin(policy); });
  return sandboxed;
}

}  // namespace qel::runtime
