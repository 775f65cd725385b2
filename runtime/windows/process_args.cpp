// What the running process was started as, on Windows: its command line split by the system's
// own rules, and the full path of its executable module.
#include <windows.h>

#include "runtime/os/process_args.hpp"
#include "runtime/windows/command_line.hpp"
#include "runtime/windows/plain_path.hpp"
#include "runtime/windows/text.hpp"

namespace qel::runtime {

Result<std::vector<std::string>> process_arguments() {
  return windows::split_own_command_line();
}

Result<std::filesystem::path> executable_path() {
  // The module path can exceed MAX_PATH; grow the buffer until it fits.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD capacity = static_cast<DWORD>(buffer.size());
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), capacity);
    if (length == 0) {
      return fail(windows::last_error_text("cannot determine the running executable"));
    }
    if (length < capacity) {
      buffer.resize(length);
      break;
    }
    if (buffer.size() >= 32768) {
      return fail("cannot determine the running executable: its path is too long");
    }
    buffer.resize(buffer.size() * 2);
  }
  return std::filesystem::path(windows::plain_path(buffer));
}

}  // namespace qel::runtime
