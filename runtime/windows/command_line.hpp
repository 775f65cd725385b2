// Windows command lines: a program receives one text and splits it into arguments by the
// rules of CommandLineToArgvW (and of the C runtime's start-up code, which agrees with them
// for every argument after the program name).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runtime/base/result.hpp"

namespace qel::runtime::windows {

// One argument as it must be written so that it arrives unchanged: as it is when it has no
// blank or quote (and is not empty), else in quotes with every quote escaped and the
// backslashes before an escaped or the closing quote doubled.
std::wstring quote_argument(std::wstring_view argument);

// The arguments (not the program name), quoted and separated by single spaces.
Result<std::wstring> join_arguments(const std::vector<std::string>& arguments);

// This process's command line split into arguments, program name first, as UTF-8.
Result<std::vector<std::string>> split_own_command_line();

}  // namespace qel::runtime::windows
