// qel-file-holder FILE SECONDS: holds FILE open (created when missing) as another program
// holding a file would: it may be read and written beside it, not deleted or renamed. Prints
// "holding" once it has it, lets go after SECONDS and ends with status 0; status 1 when it
// cannot open the file.
#include <windows.h>

#include <cstdlib>
#include <iostream>

#include "runtime/windows/command_line.hpp"
#include "runtime/windows/handle.hpp"
#include "runtime/windows/text.hpp"

int main() {
  const auto arguments = qel::runtime::windows::split_own_command_line();
  if (!arguments || arguments->size() != 3) {
    std::cerr << "usage: qel-file-holder FILE SECONDS" << std::endl;
    return 2;
  }
  const auto file = qel::runtime::windows::to_wide((*arguments)[1]);
  if (!file) {
    return 2;
  }
  const qel::runtime::windows::Handle held(
      CreateFileW(file->c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!held) {
    std::cerr << qel::runtime::windows::last_error_text("cannot open the file") << std::endl;
    return 1;
  }
  std::cout << "holding" << std::endl;
  Sleep(static_cast<DWORD>(std::atoi((*arguments)[2].c_str())) * 1000);
  return 0;
}
