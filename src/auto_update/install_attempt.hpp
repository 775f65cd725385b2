// What became of an installer this program started. Before it starts one, the program notes
// the version in the staging folder ("install-attempt.txt"); the installer leaves its result
// beside it ("install-result.txt": "installing VERSION", then "installed VERSION", or
// "failed VERSION" with the reason on a second line). The next launch settles the attempt: a
// version at or above the attempted one running means it was installed; the earlier version
// running, once the installer has ended, means it failed, whether or not the installer could
// say so. A failed version is noted ("failed-update.txt") and is neither installed at launch
// nor downloaded again until a newer version comes, or a page asks to install now; the user is
// told of it once.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/updater/semver.hpp"

namespace qel::app {

inline constexpr std::string_view kInstallAttemptFile = "install-attempt.txt";
inline constexpr std::string_view kInstallResultFile = "install-result.txt";
inline constexpr std::string_view kFailedUpdateFile = "failed-update.txt";
// The named mutex an installer holds while it runs ("Local\" + this + the identifier).
inline constexpr std::string_view kInstallerMutexPrefix = "qel-setup-";
// An attempt younger than this with no word from its installer is taken to be starting.
inline constexpr std::chrono::seconds kInstallerStartGrace{60};

// Notes that the installer of `version` is about to start; replaces an earlier note.
void record_install_attempt(const std::filesystem::path& directory, std::string_view version);
// Forgets the note, when the installer could not be started after all.
void forget_install_attempt(const std::filesystem::path& directory);

enum class AttemptOutcome {
  kNone,        // no installer was started by an earlier run
  kInstalled,   // the attempted version (or a newer one) runs
  kInProgress,  // its installer still runs, or is only starting
  kFailed,      // the earlier version runs again: noted as a failed update
};

// Settles the attempt an earlier run noted, for the version running now. `installer_running`
// tells whether an installer of this program runs for this user. The note and the result go
// once settled; a failure is noted (failed_update) with the installer's reason, else the
// reason this launch can tell.
AttemptOutcome settle_install_attempt(const std::filesystem::path& directory,
                                      const runtime::updater::Version& running,
                                      const std::function<bool()>& installer_running);

struct FailedUpdate {
  runtime::updater::Version version;
  std::string reason;
  bool told = false;  // the user has been told of it
};

// The version whose install failed, if one is noted.
std::optional<FailedUpdate> failed_update(const std::filesystem::path& directory);
// Notes that the user has been told of the failure.
void mark_failed_update_told(const std::filesystem::path& directory);
// Forgets a failed update: a page asked to install now, or a newer version was installed.
void forget_failed_update(const std::filesystem::path& directory);

// Whether `version` is at or below a version whose install failed: it is not tried again.
bool held_back_by_failure(const std::filesystem::path& directory, std::string_view version);

}  // namespace qel::app
