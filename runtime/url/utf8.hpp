// UTF-8 checks for parser input.
#pragma once

#include <string>
#include <string_view>

namespace qel::url {

// True when `input` is well-formed UTF-8 (no surrogates, no overlong forms).
bool is_valid_utf8(std::string_view input);

}  // namespace qel::url

namespace qel::url::detail {

// Appends `input` to `out`, decoding it as the Encoding Standard's UTF-8 decoder does: each
// maximal ill-formed subsequence becomes U+FFFD (EF BF BD). When `drop_tab_newline` is set,
// U+0009, U+000A and U+000D are left out.
void append_sanitized_utf8(std::string& out, std::string_view input, bool drop_tab_newline);

}  // namespace qel::url::detail
