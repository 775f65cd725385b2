/*
 * Builds the update context of a running application and holds the steps that the update flow
 * shares: the event payloads, the check that an offer is newer than anything that has run here,
 * asking the update service, and installing a staged installer. The context's callbacks share one
 * copy of the configuration, and those that emit events hold only a weak handle to the
 * application, so once the application is gone an event is dropped. check_offer calls
 * require_above_floor only when something is offered and the floor is required.
 */
#include "src/auto_update/update_context.hpp"

#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "runtime/base/stderr_line.hpp"
#include "runtime/updater/installer.hpp"
#include "src/auto_update/install_attempt.hpp"
#include "src/auto_update/version_floor.hpp"

namespace qel::app {

UpdateContext update_context(const runtime::AppHandle& app) {
  // A copy of the configuration, so that a context kept by a background thread does not keep
  // the application alive.
  auto config = std::make_shared<const runtime::Config>(app->config());
  // running_version is read through the copied configuration.
  return {
      .running_version = config->version,
      .staging_directory = [config] { return staging_directory(config->identifier); },
      .build_updater = [config] { return runtime::updater::build_updater(*config); },
      .write_line = [](std::string_view line) { runtime::write_stderr_line(line); },
      .progress =
          [weak = std::weak_ptr<runtime::App>(app)](const runtime::updater::Progress& progress) {
            if (const auto alive = weak.lock()) {
              alive->emit(kUpdateProgressEvent, progress_payload(progress));
            }
          },
      .installer_running =
          [mutex = std::string(kInstallerMutexPrefix) + config->identifier] {
            return runtime::updater::installer_running(mutex);
          },
      .install_failed =
          [weak = std::weak_ptr<runtime::App>(app)](const std::string& version,
                                                    const std::string& reason) {
            if (const auto alive = weak.lock()) {
              alive->emit(kUpdateFailedEvent, failure_payload(version, reason));
            }
          },
  };
}

std::string failure_payload(const std::string& version, const std::string& reason) {
  return nlohmann::json{{"version", version}, {"reason", reason}}.dump();
}

std::string progress_payload(const runtime::updater::Progress& progress) {
  // "total" stays null when the size is unknown.
  nlohmann::json payload = {{"bytes", progress.bytes}, {"total", nullptr}};
  if (progress.total) {
    payload["total"] = *progress.total;
  }
  return payload.dump();
}

runtime::Result<> require_above_floor(const UpdateContext& context, std::string_view offered) {
  auto version = runtime::updater::parse_version(offered);
  if (!version) {
    return runtime::fail(version.error());
  }
  const auto directory = context.staging_directory();
  // Without a staging folder the floor is only the running version; with one, version_floor may
  // give a higher version that has already run here.
  auto floor = directory ? version_floor(*directory, context.running_version)
                         : runtime::updater::parse_version(context.running_version);
  if (!floor) {
    return runtime::fail(floor.error());
  }
  // Precedence ignores build metadata, so with floor 1.4.0, both 1.4.0 and 1.4.0+b are refused,
  // and 1.4.1 is accepted.
  if (std::is_lteq(runtime::updater::compare_precedence(*version, *floor))) {
    return runtime::fail("the offered version " + std::string(offered) + " is not newer than " +
                         floor->text() + ", which has already run here");
  }
  return {};
}

runtime::Result<Offer> check_offer(const UpdateContext& context, FloorCheck floor) {
  auto updater = context.build_updater();
  if (!updater) {
    return runtime::fail(updater.error());
  }
  auto offered = updater->check();
  if (!offered) {
    return runtime::fail(offered.error());
  }
  if (floor == FloorCheck::kRequired && offered->has_value()) {
    if (auto above = require_above_floor(context, (*offered)->version); !above) {
      return runtime::fail(above.error());
    }
  }
  // The updater that made the check is moved into the offer so that the same updater can download
  // what it offered.
  return Offer{std::move(*updater), std::move(*offered)};
}

runtime::Result<> install_staged(const runtime::updater::Updater& updater,
                                 runtime::updater::UpdateDescriptor offered,
                                 std::string_view staged_version, const StagedInstaller& staged) {
  // The descriptor is a copy; its version and signature are replaced so that the install checks
  // the signature stored with the staged file and names the staged version, not the one offered
  // now.
  offered.version = std::string(staged_version);
  offered.signature = staged.signature;
  return updater.install_file(offered, staged.file);
}

}  // namespace qel::app
