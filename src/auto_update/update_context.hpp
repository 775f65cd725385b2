// What the update flow works with: the running version, the staging folder, the self-updater
// and the standard-error lines. Built from the running application; tests give their own.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/app/app.hpp"
#include "runtime/base/result.hpp"
#include "runtime/updater/updater.hpp"
#include "src/auto_update/staging.hpp"

namespace qel::app {

struct UpdateContext {
  std::string running_version;
  // Resolves and creates the staging folder.
  std::function<runtime::Result<std::filesystem::path>()> staging_directory;
  std::function<runtime::Result<runtime::updater::Updater>()> build_updater;
  // Writes one line to standard error.
  std::function<void(std::string_view)> write_line;
  // Told how a download at a page's request advances (install_now); may be empty.
  runtime::updater::ProgressFn progress;
  // Whether an installer of this program runs for this user now; empty: none does.
  std::function<bool()> installer_running;
  // Tells the pages that the install of a version failed (kUpdateFailedEvent); may be empty.
  std::function<void(const std::string& version, const std::string& reason)> install_failed;
};

inline constexpr std::string_view kUpdateFailedEvent = "qel://update-failed";

// The update-failed event's payload: {"version": <version>, "reason": <text>}.
std::string failure_payload(const std::string& version, const std::string& reason);

inline constexpr std::string_view kUpdateProgressEvent = "qel://update-progress";

// The update-progress event's payload: {"bytes": <received>, "total": <size> | null}.
std::string progress_payload(const runtime::updater::Progress& progress);

// Fails when `offered` is not above the highest version that has run here (version_floor),
// or when the staging folder is unavailable and it is not above the running version.
runtime::Result<> require_above_floor(const UpdateContext& context, std::string_view offered);

// What the update service offers now, with the updater that asked.
struct Offer {
  runtime::updater::Updater updater;
  // Nothing when no newer version is offered.
  std::optional<runtime::updater::UpdateDescriptor> update;
};

// Whether an offer must be above the highest version that has run here (require_above_floor).
enum class FloorCheck { kRequired, kNotRequired };

// Builds the updater and asks the update service. Fails when the updater cannot be built,
// the check fails, or (with FloorCheck::kRequired) the offered version is at or below the
// floor.
runtime::Result<Offer> check_offer(const UpdateContext& context, FloorCheck floor);

// The context of the running application: its configured version, the local
// application-data folder named after its identifier, its updater section, and download
// progress emitted to every page as kUpdateProgressEvent.
UpdateContext update_context(const runtime::AppHandle& app);

// The updater's install of a staged installer (copied into a private folder, verified there
// and started): the signature checked is the one stored with the staged file, and the version
// named is the staged one.
runtime::Result<> install_staged(const runtime::updater::Updater& updater,
                                 runtime::updater::UpdateDescriptor offered,
                                 std::string_view staged_version, const StagedInstaller& staged);

}  // namespace qel::app
