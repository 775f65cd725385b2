// The per-user folders of the application, named after its identifier.
#pragma once

#include <filesystem>
#include <string_view>

#include "runtime/base/result.hpp"

namespace qel::runtime::paths {

// Roaming application data (Linux: $XDG_DATA_HOME/<identifier>).
Result<std::filesystem::path> roaming_data_dir(std::string_view identifier);
// Local application data (Linux: $XDG_STATE_HOME/<identifier>).
Result<std::filesystem::path> local_data_dir(std::string_view identifier);
// Disposable cache (Linux: $XDG_CACHE_HOME/<identifier>).
Result<std::filesystem::path> cache_dir(std::string_view identifier);

}  // namespace qel::runtime::paths
