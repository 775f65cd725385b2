// qel-setup-helper: the parts of qel Desktop's installer and uninstaller that the installer
// script leaves to a program. The script extracts it into its temporary folder and runs it:
//
//   switches             reads the installer's command line from QEL_SETUP_COMMAND_LINE (the
//                        script puts its GetCommandLineW there) and answers its switches as
//                        the bits of the exit status (switches.hpp); 255 when it cannot
//   running PROGRAM      status 1 when a copy of PROGRAM runs, 0 when none does
//   close PROGRAM SECS   closes, then ends, the running copies of PROGRAM; 0 when none is left
//   launch PROGRAM       starts PROGRAM with the arguments after the installer's "/ARGS"
//   remove-files FOLDER  removes the files of FOLDER's installed-files.txt
//
// Errors go to standard error (the script shows them in its details), with status 1.
#include <windows.h>

#include <shellapi.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "installer/windows/helper/close_program.hpp"
#include "installer/windows/helper/installed_files.hpp"
#include "installer/windows/helper/launch.hpp"
#include "installer/windows/helper/switches.hpp"
#include "runtime/windows/command_line.hpp"
#include "runtime/windows/text.hpp"

namespace {

using namespace qel;
using runtime::fail;
using runtime::Result;

constexpr const wchar_t* kCommandLineVariable = L"QEL_SETUP_COMMAND_LINE";

int failed(const std::string& error) {
  std::cerr << error << std::endl;
  return 1;
}

// The installer's arguments after its own name, as CommandLineToArgvW splits them.
Result<std::vector<std::string>> installer_arguments() {
  const DWORD size = GetEnvironmentVariableW(kCommandLineVariable, nullptr, 0);
  if (size == 0) {
    return fail("the installer's command line was not given");
  }
  std::wstring line(size, L'\0');
  line.resize(GetEnvironmentVariableW(kCommandLineVariable, line.data(), size));
  int count = 0;
  struct LocalFreer {
    void operator()(wchar_t** p) const { LocalFree(static_cast<HLOCAL>(p)); }
  };
  const std::unique_ptr<wchar_t*, LocalFreer> split(CommandLineToArgvW(line.c_str(), &count));
  if (split == nullptr) {
    return fail(runtime::windows::last_error_text("cannot split the installer's command line"));
  }
  std::vector<std::string> out;
  for (int i = 1; i < count; ++i) {
    auto utf8 = runtime::windows::to_utf8(split.get()[i]);
    if (!utf8) {
      return fail("an argument of the installer is not valid UTF-16");
    }
    out.push_back(std::move(*utf8));
  }
  return out;
}

Result<std::wstring> wide(const std::string& text) {
  auto out = runtime::windows::to_wide(text);
  return out ? Result<std::wstring>(std::move(*out)) : fail("not UTF-8: " + text);
}

int run(const std::vector<std::string>& a) {
  const std::string command = a.size() > 1 ? a[1] : "";
  if (command == "switches" && a.size() == 2) {
    auto arguments = installer_arguments();
    if (!arguments) {
      std::cerr << arguments.error() << std::endl;
      return 255;
    }
    return setup::switch_bits(setup::parse_switches(*arguments));
  }
  if (command == "running" && a.size() == 3) {
    auto program = wide(a[2]);
    auto running = program ? setup::program_running(*program) : Result<bool>(fail(program.error()));
    if (!running) {
      std::cerr << running.error() << std::endl;
      return 2;
    }
    return *running ? 1 : 0;
  }
  if (command == "close" && a.size() == 4) {
    auto program = wide(a[2]);
    const int seconds = std::atoi(a[3].c_str());
    if (!program || seconds < 0) {
      return failed("usage: close PROGRAM SECONDS");
    }
    auto closed = setup::close_program(*program, std::chrono::seconds(seconds));
    return closed ? 0 : failed(closed.error());
  }
  if (command == "launch" && a.size() == 3) {
    auto program = wide(a[2]);
    auto arguments = installer_arguments();
    if (!program || !arguments) {
      return failed(!program ? program.error() : arguments.error());
    }
    // The program gets the installer's environment, but not this note of its command line.
    SetEnvironmentVariableW(kCommandLineVariable, nullptr);
    auto started =
        setup::launch_program(*program, setup::parse_switches(*arguments).program_arguments);
    return started ? 0 : failed(started.error());
  }
  if (command == "remove-files" && a.size() == 3) {
    auto folder = wide(a[2]);
    if (!folder) {
      return failed(folder.error());
    }
    auto removed = setup::remove_installed_files(*folder);
    return removed ? 0 : failed(removed.error());
  }
  return failed(
      "usage: qel-setup-helper switches | running PROGRAM | close PROGRAM SECONDS | launch PROGRAM "
      "| "
      "remove-files FOLDER");
}

}  // namespace

int main() {
  auto arguments = runtime::windows::split_own_command_line();
  if (!arguments) {
    return failed(arguments.error());
  }
  return run(*arguments);
}
