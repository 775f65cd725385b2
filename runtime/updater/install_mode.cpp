/*
 * Turns the `installMode` text into an InstallMode and builds the installer's command line from
 * that mode.
 */
#include "runtime/updater/install_mode.hpp"

namespace qel::runtime::updater {

// Matches are exact and case-sensitive, so "Quiet" fails.
Result<InstallMode> parse_install_mode(std::string_view text) {
  if (text == "passive") {
    return InstallMode::kPassive;
  }
  if (text == "quiet") {
    return InstallMode::kQuiet;
  }
  if (text == "basicUi") {
    return InstallMode::kBasicUi;
  }
  return fail("invalid value for `installMode`: `" + std::string(text) +
              "` (expected `passive`, `quiet` or `basicUi`)");
}

std::vector<std::string> mode_switches(InstallMode mode) {
  switch (mode) {
    case InstallMode::kPassive:
      return {"/P", "/R"};
    case InstallMode::kQuiet:
      return {"/S", "/R"};
    case InstallMode::kBasicUi:
      return {};
  }
  // Reached only for a value outside the enum's three names, which gets no switches.
  return {};
}

std::vector<std::string> installer_arguments(InstallMode mode,
                                             const std::vector<std::string>& shell_arguments) {
  std::vector<std::string> out = mode_switches(mode);
  // E.g. kQuiet with shell arguments {"-v"} gives /S /R /UPDATE /ARGS -v; the shell's arguments
  // always come last, after /ARGS.
  out.emplace_back("/UPDATE");
  out.emplace_back("/ARGS");
  out.insert(out.end(), shell_arguments.begin(), shell_arguments.end());
  return out;
}

}  // namespace qel::runtime::updater
