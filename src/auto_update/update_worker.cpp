/*
 * Runs the background update loop on its own detached thread. The worker first installs an update
 * staged earlier, waits a bounded time for the hosted application to load, and reports an earlier
 * failed install. It then checks and stages repeatedly, pausing between cycles, and stops after
 * the first successful stage. Each cycle is handed to an executor and waited for. A staged version
 * is announced to the pages only while the application still exists.
 */
#include "src/auto_update/update_worker.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "runtime/async/thread_pool.hpp"
#include "src/auto_update/earlier_install.hpp"
#include "src/auto_update/install_at_launch.hpp"
#include "src/auto_update/install_attempt.hpp"
#include "src/auto_update/staging.hpp"
#include "src/auto_update/update_readiness.hpp"
#include "src/common/named_thread.hpp"

namespace qel::app {

CycleOutcome check_and_stage(const UpdateContext& context,
                             const std::function<void(const std::string&)>& announce) {
  using Kind = CycleOutcome::Kind;
  const auto offer = check_offer(context, FloorCheck::kRequired);
  if (!offer) {
    return {Kind::kFailed, offer.error()};
  }
  if (!offer->update) {
    return {Kind::kNothingOffered, {}};
  }
  const runtime::updater::UpdateDescriptor& update = *offer->update;
  // A version whose install failed here is not fetched again; a newer one is.
  if (const auto directory = context.staging_directory();
      directory && held_back_by_failure(*directory, update.version)) {
    return {Kind::kNothingOffered, {}};
  }
  const auto directory = context.staging_directory();
  if (!directory) {
    return {Kind::kNothingOffered, {}};
  }
  // Downloaded straight into the staging folder's working folder, and verified there.
  const auto staged = stage_installer(
      *directory, update.version,
      [&](const std::filesystem::path& file) { return offer->updater.download_to(update, file); },
      update.signature);
  if (!staged) {
    return {Kind::kFailed, staged.error()};
  }
  // Runs only after a successful stage, so earlier staged pairs are deleted only once a newer pair
  // is in place.
  remove_stale_staged(*directory, *staged);
  announce(update.version);
  return {Kind::kStaged, update.version};
}

void announce_update_ready(runtime::App& app, const std::string& version) {
  if (const auto readiness = app.state<UpdateReadiness>()) {
    readiness->set(version);
  }
  // The payload is the version as a JSON string.
  app.emit(kUpdateReadyEvent, nlohmann::json(version).dump());
}

void run_update_worker(const UpdateWorker& worker) {
  install_staged_update(worker.context);
  worker.clock->sleep_for(kDelayAfterLaunchStep);
  const auto wait_began = worker.clock->now();
  // The wait ends once the application has loaded or after about kLongestLoadWait, plus at most
  // one poll period; the elapsed time is truncated to whole seconds.
  while (!worker.hosted_app_loaded() && std::chrono::duration_cast<std::chrono::seconds>(
                                            worker.clock->now() - wait_began) <= kLongestLoadWait) {
    worker.clock->sleep_for(kLoadPollPeriod);
  }
  // A failed update is told once a page is there to hear it.
  tell_failed_update(worker.context);
  while (true) {
    const CycleOutcome outcome = worker.run_cycle();
    switch (outcome.kind) {
      case CycleOutcome::Kind::kStaged:
        worker.context.write_line("qel " + outcome.text +
                                  " downloaded; it installs at the next launch");
        // The worker ends after the first staged update; failed cycles and cycles with nothing
        // offered both pause and retry forever.
        return;
      case CycleOutcome::Kind::kFailed:
        worker.context.write_line("qel update check failed: " + outcome.text);
        break;
      case CycleOutcome::Kind::kNothingOffered:
        break;
    }
    worker.clock->sleep_for(kPauseBetweenChecks);
  }
}

runtime::Result<> start_update_worker(const runtime::AppHandle& app, std::shared_ptr<Clock> clock,
                                      std::function<bool()> hosted_app_loaded,
                                      runtime::async::Executor& executor) {
  UpdateWorker worker{
      .context = update_context(app),
      .clock = std::move(clock),
      .hosted_app_loaded = std::move(hosted_app_loaded),
      .run_cycle = {},
  };
  // The worker outlives the application when the process ends while it sleeps; it keeps only
  // a weak handle to announce through.
  worker.run_cycle = [weak = std::weak_ptr<runtime::App>(app), context = worker.context,
                      &executor] {
    // get() blocks the worker thread until the cycle has finished on the executor.
    return runtime::async::submit(executor,
                                  [weak, context] {
                                    // weak here is the executor task's own copy, which lives for
                                    // the whole call.
                                    return check_and_stage(context, [&weak](const std::string& v) {
                                      if (const auto alive = weak.lock()) {
                                        announce_update_ready(*alive, v);
                                      }
                                    });
                                  })
        .get();
  };
  // The worker is moved into the thread, which is not joined.
  auto started = spawn_detached(std::string(kUpdateWorkerThread),
                                [worker = std::move(worker)] { run_update_worker(worker); });
  if (!started) {
    return runtime::fail("the auto-update thread must spawn: " + started.error());
  }
  return {};
}

}  // namespace qel::app
