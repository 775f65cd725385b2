// The installer's result, left where the program's next launch reads it: the first line
// "installing VERSION" while it works, then "installed VERSION" or "failed VERSION", for a
// failure a second line with the reason.
#pragma once

#include <string>
#include <string_view>

#include "runtime/base/result.hpp"

namespace qel::setup {

// Writes the result to `file` (its folder is created), UTF-8, replacing an earlier one whole:
// the text goes to a file beside it first and is renamed over it when complete. Line breaks
// in the reason become spaces.
runtime::Result<> write_install_report(const std::wstring& file, std::string_view version,
                                       std::string_view outcome, std::string_view reason);

}  // namespace qel::setup
