// Ending the running copies of an installed program before its files are replaced or removed.
#pragma once

#include <chrono>
#include <string>

#include "runtime/base/result.hpp"

namespace qel::setup {

// Asks every process of this user whose executable is `program` (a full path, compared
// without regard to case) to close, by sending WM_CLOSE to its visible top-level windows;
// ends those that are still running after `grace`, and waits until they are gone. Copies
// started meanwhile are dealt with the same way. Succeeds when none runs any more.
runtime::Result<> close_program(const std::wstring& program, std::chrono::milliseconds grace);

// Whether a process of this user runs `program`.
runtime::Result<bool> program_running(const std::wstring& program);

}  // namespace qel::setup
