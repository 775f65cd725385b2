/*
 * Reads, writes and pipe-connection waits on overlapped handles all finish through one helper,
 * `finish`. It waits on the operation's event together with an optional stop event and a timeout.
 * transfer_all splits a request into DWORD-sized chunks and starts each one with a caller-supplied
 * ReadFile or WriteFile. It then advances by the byte count that `finish` reports. When the wait
 * ends any other way, the pending operation is cancelled and drained before the helper returns.
 */
#include "runtime/windows/overlapped_io.hpp"

#include <algorithm>
#include <limits>

#include "runtime/windows/handle.hpp"
#include "runtime/windows/text.hpp"

namespace qel::runtime::windows {
namespace {

// Waits for the operation started with `overlapped`; cancels it when the wait ends otherwise.
Result<DWORD> finish(HANDLE handle, OVERLAPPED& overlapped, DWORD timeout_ms, HANDLE stop) {
  const HANDLE events[2] = {overlapped.hEvent, stop};
  // A null `stop` is left out of the wait, so the handle array holds only the I/O event.
  const DWORD count = stop != nullptr ? 2 : 1;
  const DWORD waited = WaitForMultipleObjects(count, events, FALSE, timeout_ms);
  DWORD transferred = 0;
  if (waited != WAIT_OBJECT_0) {
    // The blocking GetOverlappedResult after CancelIoEx waits until the operation has really
    // ended. Until then, the system may still use this stack frame's OVERLAPPED and the caller's
    // buffer.
    CancelIoEx(handle, &overlapped);
    GetOverlappedResult(handle, &overlapped, &transferred, TRUE);
    return fail(waited == WAIT_TIMEOUT ? "the peer did not answer in time" : "stopped");
  }
  if (GetOverlappedResult(handle, &overlapped, &transferred, FALSE) == 0) {
    return fail(last_error_text("the transfer failed"));
  }
  return transferred;
}

// Runs `start(offset, chunk, overlapped)` (a ReadFile or WriteFile) until `size` bytes have
// been transferred.
template <class Start>
Result<> transfer_all(HANDLE handle, std::size_t size, DWORD timeout_ms, HANDLE stop, Start start) {
  const Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) {
    return fail(last_error_text("cannot create an event"));
  }
  std::size_t offset = 0;
  while (offset < size) {
    const auto chunk =
        static_cast<DWORD>(std::min<std::size_t>(size - offset, std::numeric_limits<DWORD>::max()));
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    // The manual-reset event is shared by every chunk. Clearing it before each operation keeps the
    // wait from seeing the previous chunk's signal.
    ResetEvent(event.get());
    if (start(offset, chunk, overlapped) == 0 && GetLastError() != ERROR_IO_PENDING) {
      return fail(last_error_text("the transfer failed"));
    }
    auto done = finish(handle, overlapped, timeout_ms, stop);
    if (!done) {
      return fail(done.error());
    }
    // A completion of zero bytes is taken as the end of the connection. Without this check, the
    // offset would never advance and the loop would not end.
    if (*done == 0) {
      return fail("the peer closed the connection");
    }
    offset += *done;
  }
  return {};
}

}  // namespace

Result<> read_exact(HANDLE handle, void* data, std::size_t size, DWORD timeout_ms, HANDLE stop) {
  auto* bytes = static_cast<unsigned char*>(data);
  return transfer_all(handle, size, timeout_ms, stop,
                      [&](std::size_t offset, DWORD chunk, OVERLAPPED& overlapped) {
                        return ReadFile(handle, bytes + offset, chunk, nullptr, &overlapped);
                      });
}

Result<> write_all(HANDLE handle, const void* data, std::size_t size, DWORD timeout_ms,
                   HANDLE stop) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  return transfer_all(handle, size, timeout_ms, stop,
                      [&](std::size_t offset, DWORD chunk, OVERLAPPED& overlapped) {
                        return WriteFile(handle, bytes + offset, chunk, nullptr, &overlapped);
                      });
}

// A client that connected before ConnectNamedPipe was called gives ERROR_PIPE_CONNECTED, which
// counts as success. A pending connect waits without a time limit, ended only by the stop event.
Result<> wait_for_client(HANDLE pipe, HANDLE stop) {
  const Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) {
    return fail(last_error_text("cannot create an event"));
  }
  OVERLAPPED overlapped{};
  overlapped.hEvent = event.get();
  if (ConnectNamedPipe(pipe, &overlapped) != 0) {
    return {};
  }
  const DWORD error = GetLastError();
  if (error == ERROR_PIPE_CONNECTED) {
    return {};
  }
  if (error != ERROR_IO_PENDING) {
    return fail(error_text("cannot wait for a client", error));
  }
  auto done = finish(pipe, overlapped, INFINITE, stop);
  if (!done) {
    return fail(done.error());
  }
  return {};
}

}  // namespace qel::runtime::windows
