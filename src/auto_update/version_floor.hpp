// The highest version this installation has run, kept in the local application-data folder
// as "highest-version" (the version text). Nothing at or below it is staged or installed, so
// that an update service, or whoever controls it, cannot bring back an older build.
#pragma once

#include <filesystem>
#include <string_view>

#include "runtime/base/result.hpp"
#include "runtime/updater/semver.hpp"

namespace qel::app {

inline constexpr std::string_view kHighestVersionFile = "highest-version";

// The greater of the running version and the recorded one; the running version is recorded
// when it is the greater (or when nothing valid is recorded). A folder that cannot be read or
// written gives the running version. Fails only when `running` is not a semantic version.
runtime::Result<runtime::updater::Version> version_floor(const std::filesystem::path& directory,
                                                         std::string_view running);

}  // namespace qel::app
