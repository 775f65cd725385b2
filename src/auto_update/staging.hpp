// Staged installers: an installer downloaded and verified during one run, kept in the local
// application-data folder as "pending-update-<version>.exe" until the next launch installs
// it. Its minisign signature lies beside it ("<staged name>.minisig") so that the bytes are
// checked again right before they are started.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/result.hpp"
#include "src/auto_update/version_parts.hpp"

namespace qel::app {

inline constexpr std::string_view kStagedPrefix = "pending-update-";
inline constexpr std::string_view kStagedSuffix = ".exe";
inline constexpr std::string_view kSignatureSuffix = ".minisig";

// The staging folder (local application data + identifier), created with its parents.
runtime::Result<std::filesystem::path> staging_directory(std::string_view identifier);

// directory / "pending-update-<version>.exe"; the version text is used as it is.
std::filesystem::path staged_file_path(const std::filesystem::path& directory,
                                       std::string_view version);
// Where the signature of a staged file is kept.
std::filesystem::path staged_signature_path(const std::filesystem::path& staged_file);

// The version text of a staged installer's file name: valid UTF-8, "pending-update-" +
// version + ".exe" (byte-exact, case-sensitive), the version passing parse_version_parts.
std::optional<std::string> staged_version_of(std::string_view file_name);

struct StagedCandidate {
  VersionParts parts;
  std::string version;
  std::filesystem::path path;
};

// The greatest staged installer newer than `running`; of equal versions, the one listed
// later. Nothing when no staged installer is newer; an error when the folder cannot be
// listed.
runtime::Result<std::optional<StagedCandidate>> newest_staged_candidate(
    const std::filesystem::path& directory, const VersionParts& running);

// Deletes every entry of the folder whose name is valid UTF-8 and starts with
// "pending-update-", except `keep` and its signature. Failures are ignored.
void remove_stale_staged(const std::filesystem::path& directory,
                         const std::optional<std::filesystem::path>& keep);

// Stages the installer of `version` with its signature (base64, as the update service gave
// it). Both files are written under a working name, flushed to disk and then renamed into
// place, the installer last: a crash or a full disk never leaves a partial file under a
// staged name. Answers the staged file's path.
runtime::Result<std::filesystem::path> stage_installer(const std::filesystem::path& directory,
                                                       std::string_view version,
                                                       std::span<const std::uint8_t> installer,
                                                       std::string_view signature);

struct StagedInstaller {
  std::vector<std::uint8_t> bytes;
  std::string signature;  // base64 of the minisign signature text
};

// Reads a staged installer and its signature whole.
runtime::Result<StagedInstaller> read_staged(const std::filesystem::path& staged_file);

}  // namespace qel::app
