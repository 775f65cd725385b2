// How much an installer shows and asks while it runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runtime/base/result.hpp"

namespace qel::runtime::updater {

enum class InstallMode {
  kPassive,  // shows progress, asks nothing
  kQuiet,    // shows nothing, asks nothing
  kBasicUi,  // the installer's own interface
};

// "passive", "quiet" or "basicUi".
Result<InstallMode> parse_install_mode(std::string_view text);

// The installer's switches for the mode: "/P" "/R", "/S" "/R", or none.
std::vector<std::string> mode_switches(InstallMode mode);

// Everything the installer is started with: the mode's switches, "/UPDATE", then "/ARGS"
// followed by the arguments the shell itself was started with.
std::vector<std::string> installer_arguments(InstallMode mode,
                                             const std::vector<std::string>& shell_arguments);

}  // namespace qel::runtime::updater
