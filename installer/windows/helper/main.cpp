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
//   remove-data SECS FOLDER...
//                        removes the folders, trying again for up to SECS seconds while their
//                        files are held; prints what is left, one a line, with status 1
//   switch-in FOLDER     puts the new version in FOLDER\update.partial into place, keeping the
//                        installed one in FOLDER\previous; all or nothing (switch_in.hpp)
//   report FILE VERSION installing|installed|failed [REASON]
//                        writes the installer's result for the program's next launch to FILE:
//                        "installed VERSION" or "failed VERSION" and the reason on a second
//                        line, UTF-8 (REASON, else QEL_SETUP_FAILURE); the file is replaced
//                        whole
//
// Errors go to standard error (the script shows them in its details), with status 1.
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "installer/windows/helper/close_program.hpp"
#include "installer/windows/helper/installed_files.hpp"
#include "installer/windows/helper/launch.hpp"
#include "installer/windows/helper/remove_data.hpp"
#include "installer/windows/helper/report.hpp"
#include "installer/windows/helper/switch_in.hpp"
#include "installer/windows/helper/switches.hpp"
#include "runtime/windows/command_line.hpp"
#include "runtime/windows/text.hpp"

namespace {

using namespace qel;
using runtime::fail;
using runtime::Result;

constexpr const wchar_t* kCommandLineVariable = L"QEL_SETUP_COMMAND_LINE";

constexpr const wchar_t* kFailureVariable = L"QEL_SETUP_FAILURE";

// A variable of this process's environment as UTF-8; empty when it is not set.
std::string environment_text(const wchar_t* name) {
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) {
    return {};
  }
  std::wstring value(size, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), size));
  return runtime::windows::to_utf8(value).value_or("");
}

int failed(const std::string& error) {
  std::cerr << error << std::endl;
  return 1;
}

// The installer's command line as Windows gave it.
Result<std::wstring> installer_command_line() {
  const DWORD size = GetEnvironmentVariableW(kCommandLineVariable, nullptr, 0);
  if (size == 0) {
    return fail("the installer's command line was not given");
  }
  std::wstring line(size, L'\0');
  line.resize(GetEnvironmentVariableW(kCommandLineVariable, line.data(), size));
  return line;
}

// The installer's arguments after its own name, as CommandLineToArgvW splits them.
Result<std::vector<std::string>> installer_arguments() {
  auto read = installer_command_line();
  if (!read) {
    return fail(read.error());
  }
  const std::wstring& line = *read;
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
    const auto switches = setup::parse_switches(*arguments);
    int bits = setup::switch_bits(switches);
    // A "/D=" the installer's start-up code does not take would install elsewhere than asked.
    const auto line = installer_command_line();
    if (switches.folder_given &&
        !setup::folder_switch_taken(
            runtime::windows::to_utf8(line ? *line : std::wstring()).value_or(""),
            switches.folder_argument)) {
      bits |= setup::kFolderRefusedBit;
    }
    return bits;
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
  if (command == "remove-data" && a.size() >= 4) {
    const int seconds = std::atoi(a[2].c_str());
    std::vector<std::wstring> folders;
    for (std::size_t i = 3; i < a.size(); ++i) {
      auto folder = wide(a[i]);
      if (!folder) {
        return failed(folder.error());
      }
      folders.push_back(std::move(*folder));
    }
    auto removed = setup::remove_data_folders(folders, std::chrono::seconds(std::max(seconds, 0)));
    if (!removed) {
      std::cout << removed.error() << std::endl;
      return 1;
    }
    return 0;
  }
  if (command == "switch-in" && a.size() == 3) {
    auto folder = wide(a[2]);
    if (!folder) {
      return failed(folder.error());
    }
    auto switched = setup::switch_in(*folder);
    return switched ? 0 : failed(switched.error());
  }
  if (command == "report" && (a.size() == 5 || a.size() == 6) &&
      (a[4] == "installing" || a[4] == "installed" || a[4] == "failed")) {
    auto file = wide(a[2]);
    if (!file) {
      return failed(file.error());
    }
    // The script passes a failure's reason in the environment, where quotes do no harm.
    std::string reason =
        a.size() == 6 ? a[5] : (a[4] == "failed" ? environment_text(kFailureVariable) : "");
    auto written = setup::write_install_report(*file, a[3], a[4], reason);
    return written ? 0 : failed(written.error());
  }
  return failed(
      "usage: qel-setup-helper switches | running PROGRAM | close PROGRAM SECONDS | launch PROGRAM "
      "| remove-files FOLDER | remove-data SECS FOLDER... | switch-in FOLDER | report FILE VERSION "
      "installing|installed|failed [REASON]");
}

}  // namespace

int main() {
  auto arguments = runtime::windows::split_own_command_line();
  if (!arguments) {
    return failed(arguments.error());
  }
  return run(*arguments);
}
