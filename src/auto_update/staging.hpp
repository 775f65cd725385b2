// Staged installers: an installer downloaded and verified during one run, kept in the local
// application-data folder as "pending-update-<version>.exe" until the next launch installs
// it. Its minisign signature lies beside it ("<staged name>.minisig") so that the bytes are
// checked again right before they are started.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/base/result.hpp"
#include "runtime/updater/semver.hpp"
#include "src/auto_update/staged_name.hpp"

namespace qel::app {

// The owner-only working folder a stage is written in before its files are renamed into
// place; whatever is left of it was interrupted and is removed.
inline constexpr std::string_view kWorkingFolder = "staging.partial";

// The staging folder (local application data + identifier), created with its parents.
runtime::Result<std::filesystem::path> staging_directory(std::string_view identifier);

struct StagedCandidate {
  runtime::updater::Version parsed;
  std::string version;  // the text between "pending-update-" and ".exe"
  std::filesystem::path path;
};

// The staged installer of highest precedence above `floor`; of equal precedence, the one
// listed later. Nothing when no staged installer is above it; an error when the folder
// cannot be listed.
runtime::Result<std::optional<StagedCandidate>> newest_staged_candidate(
    const std::filesystem::path& directory, const runtime::updater::Version& floor);

// Deletes every entry of the folder whose name is valid Unicode and starts with
// "pending-update-", except `keep` and its signature. Failures are ignored.
void remove_stale_staged(const std::filesystem::path& directory,
                         const std::optional<std::filesystem::path>& keep);

// Removes the working folder an interrupted stage left behind. Failures are ignored.
void remove_staging_leftovers(const std::filesystem::path& directory);

// Writes the installer into a new file at the path given (created exclusively, never through
// a link), or fails.
using InstallerWriter = std::function<runtime::Result<>(const std::filesystem::path&)>;

// Stages the installer of `version` with its signature (base64, as the update service gave
// it) as a pair: both are written into a fresh owner-only working folder (the installer by
// `write_installer`, which may download it there as it arrives) and flushed; only then is an
// earlier installer of the same version removed and the signature and installer renamed into
// place, the installer last. A failure (a full disk, say) leaves the earlier pair as it was; a
// crash never leaves an installer beside another installer's signature. Answers the staged
// file's path.
runtime::Result<std::filesystem::path> stage_installer(const std::filesystem::path& directory,
                                                       std::string_view version,
                                                       const InstallerWriter& write_installer,
                                                       std::string_view signature);
// The same with the installer's bytes at hand.
runtime::Result<std::filesystem::path> stage_installer(const std::filesystem::path& directory,
                                                       std::string_view version,
                                                       std::span<const std::uint8_t> installer,
                                                       std::string_view signature);

struct StagedInstaller {
  std::filesystem::path file;  // a regular file, read when it is installed
  std::string signature;       // base64 of the minisign signature text
};

// Finds a staged installer and reads its signature, not following links and not waiting on
// what is not a regular file (a FIFO). The installer itself is read only when installed.
runtime::Result<StagedInstaller> read_staged(const std::filesystem::path& staged_file);

}  // namespace qel::app
