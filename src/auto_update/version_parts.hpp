// Version texts of staged installers, read as lists of numbers so that 1.10.0 sorts after
// 1.5.0.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "runtime/result.hpp"

namespace qel::app {

// Compared lexicographically, first part first; a list that is a prefix of another is the
// smaller one (1.4 < 1.4.0). std::vector's ordering is exactly that.
using VersionParts = std::vector<std::uint64_t>;

// The "."-separated decimal parts of the text: each an optional "+" and one or more digits
// that fit in 64 bits. An empty piece, a sign other than "+", any other character or an
// overflow fails the whole text (so pre-release versions such as 1.4.0-beta.1 do not parse).
runtime::Result<VersionParts> parse_version_parts(std::string_view text);

}  // namespace qel::app
