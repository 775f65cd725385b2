// The launch step's and the worker's side of install attempts (install_attempt.hpp): what an
// installer started by an earlier run came to, and telling the user of a failed one.
#pragma once

#include <filesystem>

#include "runtime/updater/semver.hpp"
#include "src/auto_update/update_context.hpp"

namespace qel::app {

// Settles the install an earlier run started. A failure is written as "qel update install
// failed: " and the reason. Answers false while that installer is still at work: the launch
// step then starts none of its own.
bool settle_earlier_install(const UpdateContext& context, const std::filesystem::path& directory);

// `floor`, or the version whose install failed when that is higher: nothing at or below it is
// installed at launch.
runtime::updater::Version floor_after_failures(const std::filesystem::path& directory,
                                               const runtime::updater::Version& floor);

// Tells the pages of a failed update through context.install_failed, once per failure.
void tell_failed_update(const UpdateContext& context);

}  // namespace qel::app
