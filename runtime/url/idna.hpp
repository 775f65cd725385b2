// Domain to ASCII (UTS #46 processing with the URL Standard's parameters).
#pragma once

#include <string>
#include <string_view>

namespace qel::url::detail {

// Runs domain to ASCII on `domain` (percent-decoded bytes, expected to be UTF-8) with
// beStrict false and appends the result to `out`. Returns false on failure: invalid UTF-8, a
// UTS #46 error, an empty result, or a forbidden domain code point in the result.
//
// An all-ASCII domain without an "xn--" label is lower-cased here without calling libidn2.
bool domain_to_ascii(std::string_view domain, std::string& out);

}  // namespace qel::url::detail
