// Starting the installed program with the arguments the installer was given after "/ARGS".
#pragma once

#include <string>
#include <vector>

#include "runtime/base/result.hpp"

namespace qel::setup {

// Starts `program` in its own folder with exactly `arguments` (quoted so that the program's
// CommandLineToArgvW gives them back unchanged) and returns without waiting for it.
runtime::Result<> launch_program(const std::wstring& program,
                                 const std::vector<std::string>& arguments);

}  // namespace qel::setup
