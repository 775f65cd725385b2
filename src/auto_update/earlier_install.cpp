/*
 * Links the install-attempt notes to the launch step and to the worker. It settles what an earlier
 * installer came to, raises the version floor past a version that failed to install, and tells
 * pages of a failure once.
 */
#include "src/auto_update/earlier_install.hpp"

#include <compare>

#include "src/auto_update/install_attempt.hpp"

namespace qel::app {

bool settle_earlier_install(const UpdateContext& context, const std::filesystem::path& directory) {
  const auto running = runtime::updater::parse_version(context.running_version);
  // With a running version that cannot be parsed, nothing can be compared, so the notes are left
  // alone and the launch goes on.
  if (!running) {
    return true;
  }
  switch (settle_install_attempt(directory, *running, context.installer_running)) {
    case AttemptOutcome::kInProgress:
      return false;
    case AttemptOutcome::kFailed:
      // settle_install_attempt has just written the failure note, so its reason is read back from
      // there.
      if (const auto failed = failed_update(directory)) {
        context.write_line("qel update install failed: " + failed->reason);
      }
      return true;
    case AttemptOutcome::kNone:
    case AttemptOutcome::kInstalled:
      return true;
  }
  return true;
}

runtime::updater::Version floor_after_failures(const std::filesystem::path& directory,
                                               const runtime::updater::Version& floor) {
  auto failed = failed_update(directory);
  // With floor 1.2.0 and a failed 1.3.0, this returns 1.3.0; with a failed 1.1.0, the floor 1.2.0
  // stays.
  if (failed && std::is_gt(runtime::updater::compare_precedence(failed->version, floor))) {
    return std::move(failed->version);
  }
  return floor;
}

void tell_failed_update(const UpdateContext& context) {
  const auto directory = context.staging_directory();
  if (!directory) {
    return;
  }
  const auto failed = failed_update(*directory);
  // The told flag makes this fire once per failure. It is set whether or not install_failed is
  // set.
  if (!failed || failed->told) {
    return;
  }
  if (context.install_failed) {
    context.install_failed(failed->version.text(), failed->reason);
  }
  mark_failed_update_told(*directory);
}

}  // namespace qel::app
