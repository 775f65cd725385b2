// Starting a file or an address through the Windows shell (ShellExecuteEx with the "open"
// verb), which follows the user's file and protocol associations and the program's own
// manifest (an installer that needs elevation gets the consent prompt).
#pragma once

#include <string>

#include "runtime/base/result.hpp"

namespace qel::runtime::windows {

// Returns once the shell has started it; the error text begins with `what` on failure.
Result<> shell_execute(const std::wstring& file, const std::wstring& parameters,
                       const std::string& what);

}  // namespace qel::runtime::windows
