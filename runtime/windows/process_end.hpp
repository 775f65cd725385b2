// Ending the process on the spot.
#pragma once

#include <windows.h>

#include <cstdio>

namespace qel::runtime::windows {

// Flushes the standard streams and ends the process with the status; no other thread, exit
// handler or destructor runs.
[[noreturn]] inline void end_process_now(UINT status) {
  std::fflush(nullptr);
  TerminateProcess(GetCurrentProcess(), status);
  // Not reached: a process that terminates itself does not return from the call.
  ExitProcess(status);
}

}  // namespace qel::runtime::windows
