// Removing the user's data folders when the uninstaller is asked to (/REMOVEDATA).
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "runtime/base/result.hpp"

namespace qel::setup {

// Removes each folder with everything in it. The engine's processes of the program that just
// closed hold files there for a moment after it ends: a file that cannot be removed is tried
// again until `patience` has passed. Fails with the files (or folders) left, one per line.
runtime::Result<> remove_data_folders(const std::vector<std::wstring>& folders,
                                      std::chrono::milliseconds patience);

}  // namespace qel::setup
