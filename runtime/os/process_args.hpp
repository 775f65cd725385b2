// What the running process was started as: its argument list and its executable.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/base/result.hpp"

namespace qel::runtime {

// The process's argument list as it was started, program path first.
Result<std::vector<std::string>> process_arguments();

// The running executable's full path.
Result<std::filesystem::path> executable_path();

}  // namespace qel::runtime
