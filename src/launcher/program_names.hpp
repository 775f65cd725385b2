// The two programs of qel Desktop on Linux, installed side by side: the launcher that users
// and the desktop start, and the shell it starts in its own place when no instance runs.
#pragma once

#include <string_view>

namespace qel::app {

inline constexpr std::string_view kLauncherProgram = "qel-desktop";
inline constexpr std::string_view kShellProgram = "qel-desktop-shell";

}  // namespace qel::app
