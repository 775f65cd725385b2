// The installer's command line, read as the installer's own switches up to "/ARGS" and the
// program's arguments after it.
//
//   /S         silent: no window at all
//   /P         passive: progress only, no questions
//   /R         start the program when the installation is done
//   /UPDATE    replace an installed copy in place, closing it if it runs
//   /REMOVEDATA  (uninstaller) remove the user's data as well
//   /D=FOLDER  the installation folder; as everywhere with these installers, the last switch,
//              and everything after "/D=" is the folder
//   /ARGS      everything after it is passed to the program that /R starts, unchanged
//
// Switches are matched whole and without regard to case; others (such as the uninstaller's
// "_?=") are left to the installer itself.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qel::setup {

struct Switches {
  bool silent = false;
  bool passive = false;
  bool run = false;
  bool update = false;
  bool remove_data = false;
  bool folder_given = false;    // "/D=" came before any "/ARGS"
  std::string folder_argument;  // that argument, as split from the command line
  bool has_args = false;        // "/ARGS" was given
  std::vector<std::string> program_arguments;
};

// Whether the installer's own start-up code takes `folder_argument` (a "/D=" switch) from the
// raw `command_line` as its folder: only when it is written "/D=" in capitals, unquoted and
// after a space. A quoted or lower-case "/D=" it ignores, and the installation would go
// elsewhere than asked.
bool folder_switch_taken(std::string_view command_line, std::string_view folder_argument);

// `arguments` excludes the installer's own name.
Switches parse_switches(std::span<const std::string> arguments);

// The switches as the bits of the helper's exit status, which is how the installer script
// reads them.
enum SwitchBit : int {
  kSilentBit = 1,
  kPassiveBit = 2,
  kRunBit = 4,
  kUpdateBit = 8,
  kArgsBit = 16,
  kFolderBit = 32,
  kRemoveDataBit = 64,
  kFolderRefusedBit = 128,
};
int switch_bits(const Switches& switches);

}  // namespace qel::setup
