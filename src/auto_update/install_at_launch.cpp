#include "src/auto_update/install_at_launch.hpp"

#include <string>

#include "src/auto_update/earlier_install.hpp"
#include "src/auto_update/install_attempt.hpp"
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
  // An installer started by an earlier run: still at work, or done one way or the other.
  if (!settle_earlier_install(context, *directory)) {
    return;
  }
  const auto candidate =
      newest_staged_candidate(*directory, floor_after_failures(*directory, *floor));
  if (!candidate || !candidate->has_value()) {
    remove_stale_staged(*directory, std::nullopt);
    return;
  }
  const StagedCandidate& staged = **candidate;

  const auto offer = check_offer(context, FloorCheck::kNotRequired);
  if (!offer) {
    context.write_line("qel update check failed: " + offer.error());
    return;
  }
  if (!offer->update) {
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
  record_install_attempt(*directory, staged.version);
  // A started installer ends the process; only a failure comes back. The install verifies
  // the staged signature and that it names the staged version.
  if (const auto installed =
          install_staged(offer->updater, *offer->update, staged.version, *installer);
      !installed) {
    context.write_line("qel update install failed: " + installed.error());
    forget_install_attempt(*directory);
    std::error_code ignored;
    std::filesystem::remove(staged.path, ignored);
    std::filesystem::remove(staged_signature_path(staged.path), ignored);
  }
}

}  // namespace qel::app
