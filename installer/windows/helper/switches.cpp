/*
 * Reads the installer's command line into Switches and packs them into exit-status bits.
 * parse_switches walks the arguments once and stops at the first /ARGS or /D=; folder_switch_taken
 * checks a /D= argument against the raw command line.
 */
#include "installer/windows/helper/switches.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace qel::setup {
namespace {

// The argument is upper-cased and compared with `name` as written, so `name` must be in capitals:
// "/s" and "/S" both match "/S".
bool same_switch(std::string_view argument, std::string_view name) {
  return argument.size() == name.size() &&
         std::equal(argument.begin(), argument.end(), name.begin(), [](char a, char b) {
           return std::toupper(static_cast<unsigned char>(a)) == b;
         });
}

bool starts_with_switch(std::string_view argument, std::string_view prefix) {
  return argument.size() >= prefix.size() && same_switch(argument.substr(0, prefix.size()), prefix);
}

}  // namespace

Switches parse_switches(std::span<const std::string> arguments) {
  Switches out;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (same_switch(argument, "/ARGS")) {
      out.has_args = true;
      // Every argument after /ARGS is copied unread, even one that looks like a switch.
      out.program_arguments.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                   arguments.end());
      break;
    }
    if (starts_with_switch(argument, "/D=")) {
      // The folder runs to the end of the command line: nothing after it is a switch.
      out.folder_given = true;
      out.folder_argument = argument;
      break;
    }
    // Flags only ever turn on: a repeated or unknown argument changes nothing.
    out.silent = out.silent || same_switch(argument, "/S");
    out.passive = out.passive || same_switch(argument, "/P");
    out.run = out.run || same_switch(argument, "/R");
    out.update = out.update || same_switch(argument, "/UPDATE");
    out.remove_data = out.remove_data || same_switch(argument, "/REMOVEDATA");
  }
  return out;
}

bool folder_switch_taken(std::string_view command_line, std::string_view folder_argument) {
  // Unlike parse_switches this check is case-sensitive, so "/d=C:\App" is parsed as a folder yet
  // reported here as not taken.
  if (!folder_argument.starts_with("/D=")) {
    return false;
  }
  return command_line.find(" " + std::string(folder_argument)) != std::string_view::npos;
}

int switch_bits(const Switches& switches) {
  int bits = 0;
  const std::pair<bool, SwitchBit> flags[] = {
      {switches.silent, kSilentBit},
      {switches.passive, kPassiveBit},
      {switches.run, kRunBit},
      {switches.update, kUpdateBit},
      {switches.has_args, kArgsBit},
      {switches.folder_given, kFolderBit},
      {switches.remove_data, kRemoveDataBit},
  };
  // With every flag set the mask is 127; kFolderRefusedBit (128) is never set here.
  for (const auto& [set, bit] : flags) {
    if (set) {
      bits |= bit;
    }
  }
  return bits;
}

}  // namespace qel::setup
