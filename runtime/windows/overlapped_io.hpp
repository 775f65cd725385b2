// Reads and writes on a handle opened for overlapped I/O, each bounded in time and
// abandoned when a stop event is signalled.
#pragma once

#include <windows.h>

#include <cstddef>

#include "runtime/base/result.hpp"

namespace qel::runtime::windows {

// Transfers exactly `size` bytes, or fails: on an I/O error, when the peer closes the
// connection, after `timeout_ms`, or once `stop` (may be null) is signalled.
Result<> read_exact(HANDLE handle, void* data, std::size_t size, DWORD timeout_ms, HANDLE stop);
Result<> write_all(HANDLE handle, const void* data, std::size_t size, DWORD timeout_ms,
                   HANDLE stop);

// Waits for a client on a pipe instance created for overlapped I/O. Fails when `stop` is
// signalled first.
Result<> wait_for_client(HANDLE pipe, HANDLE stop);

}  // namespace qel::runtime::windows
