/*
 * Starts the program and returns without waiting for it. The command line is the quoted program
 * path followed by the joined arguments, and the working directory is the program's own folder.
 */
#include "installer/windows/helper/launch.hpp"

#include <windows.h>

#include "runtime/windows/command_line.hpp"
#include "runtime/windows/handle.hpp"
#include "runtime/windows/text.hpp"

namespace qel::setup {

runtime::Result<> launch_program(const std::wstring& program,
                                 const std::vector<std::string>& arguments) {
  auto joined = runtime::windows::join_arguments(arguments);
  if (!joined) {
    return runtime::fail("cannot start the program: " + joined.error());
  }
  std::wstring command_line = runtime::windows::quote_argument(program);
  if (!joined->empty()) {
    command_line += L" " + *joined;
  }
  // If program holds no backslash, find_last_of gives npos and the whole program string becomes
  // the folder.
  const std::wstring folder = program.substr(0, program.find_last_of(L'\\'));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                     CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP, nullptr, folder.c_str(),
                     &startup, &started) == 0) {
    return runtime::fail(runtime::windows::last_error_text("cannot start the program"));
  }
  // Wrapping the returned handles closes them when the function returns; the started process keeps
  // running.
  const runtime::windows::Handle process(started.hProcess);
  const runtime::windows::Handle thread(started.hThread);
  return {};
}

}  // namespace qel::setup
