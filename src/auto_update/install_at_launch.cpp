#include "src/auto_update/install_at_launch.hpp"

#include <string>

#include "src/auto_update/staging.hpp"
#include "src/auto_update/version_floor.hpp"

namespace qel::app {

void install_staged_update(const UpdateContext& context) {
  const auto directory = context.staging_directory();
  if (!directory) {
    return;
  }
  remove_staging_leftovers(*directory);
  // Records the running version when it is the highest yet; nothing at or below the highest
  // version ever run here is installed.
  const auto floor = version_floor(*directory, context.running_version);
  if (!floor) {
    remove_stale_staged(*directory, std::nullopt);
    return;
  }
  const auto candidate = newest_staged_candidate(*directory, *floor);
  if (!candidate || !candidate->has_value()) {
    remove_stale_staged(*directory, std::nullopt);
    return;
  }
  const StagedCandidate& staged = **candidate;

  const auto updater = context.build_updater();
  if (!updater) {
    context.write_line("qel update check failed: " + updater.error());
    return;
  }
  const auto offered = updater->check();
  if (!offered) {
    context.write_line("qel update check failed: " + offered.error());
    return;
  }
  if (!offered->has_value()) {
    remove_stale_staged(*directory, std::nullopt);
    return;
  }
  const auto installer = read_staged(staged.path);
  if (!installer) {
    remove_stale_staged(*directory, std::nullopt);
    return;
  }
  remove_stale_staged(*directory, staged.path);
  context.write_line("qel " + staged.version + " was downloaded earlier; installing it now");
  // A started installer ends the process; only a failure comes back. The install verifies
  // the staged signature and that it names the staged version.
  if (const auto installed = install_staged(*updater, **offered, staged.version, *installer);
      !installed) {
    context.write_line("qel update install failed: " + installed.error());
    std::error_code ignored;
    std::filesystem::remove(staged.path, ignored);
    std::filesystem::remove(staged_signature_path(staged.path), ignored);
  }
}

}  // namespace qel::app
