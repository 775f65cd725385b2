// What this build is, as the update service names it.
#pragma once

#include <string_view>

namespace qel::runtime::updater {

struct Platform {
  std::string_view target;            // {{target}}
  std::string_view arch;              // {{arch}}
  std::string_view installer_kind;    // {{bundle_type}}, and the last part of a platform key
  std::string_view installer_suffix;  // ending of the installer file started by install
};

#if defined(__x86_64__) || defined(_M_X64)
inline constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
inline constexpr std::string_view kArch = "aarch64";
#else
#error "the updater knows no architecture name for this processor"
#endif

#if defined(_WIN32)
// NSIS installers.
inline constexpr Platform kThisPlatform{"windows", kArch, "nsis", ".exe"};
#else
// A self-contained executable (AppImage) that installs the new version over the old one.
inline constexpr Platform kThisPlatform{"linux", kArch, "appimage", ".AppImage"};
#endif

}  // namespace qel::runtime::updater
