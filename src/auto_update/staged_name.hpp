// The names of staged installers: "pending-update-<version>.exe" in the staging folder, its
// signature beside it as "<staged name>.minisig".
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "runtime/updater/semver.hpp"

namespace qel::app {

inline constexpr std::string_view kStagedPrefix = "pending-update-";
inline constexpr std::string_view kStagedSuffix = ".exe";
inline constexpr std::string_view kSignatureSuffix = ".minisig";

// directory / "pending-update-<version>.exe"; the version text is used as it is.
std::filesystem::path staged_file_path(const std::filesystem::path& directory,
                                       std::string_view version);
// Where the signature of a staged file is kept.
std::filesystem::path staged_signature_path(const std::filesystem::path& staged_file);

// The version of a staged installer's file name: valid UTF-8, "pending-update-" + version +
// ".exe" (byte-exact, case-sensitive), the version a semantic version (pre-releases and build
// metadata included).
std::optional<runtime::updater::Version> staged_version_of(std::string_view file_name);

}  // namespace qel::app
