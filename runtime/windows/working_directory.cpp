// The working directory of a launch's hand-over, as UTF-8 text.
#include <windows.h>

#include <string>

#include "runtime/launch/hand_over.hpp"
#include "runtime/windows/text.hpp"

namespace qel::runtime {

Result<std::string> working_directory_text() {
  // GetCurrentDirectoryW returns the length without its terminator when the buffer fits, and the
  // needed size with its terminator when it does not.
  std::wstring directory(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetCurrentDirectoryW(static_cast<DWORD>(directory.size()), directory.data());
    if (length == 0) {
      return fail(windows::last_error_text("cannot read the working directory"));
    }
    // Only a fitting buffer gives a length below its size; resizing to that length drops the
    // terminator.
    if (length < directory.size()) {
      directory.resize(length);
      break;
    }
    // Grow to the size asked for and try again, since the directory may change between the two
    // calls.
    directory.resize(length);
  }
  return windows::to_utf8(directory);
}

}  // namespace qel::runtime
