// The update worker: one background thread per process that installs an update staged by an
// earlier run, then, once the hosted application has loaded, asks the update service every
// six hours until it has downloaded and staged a newer version for the next launch.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "runtime/app/app.hpp"
#include "runtime/async/executor.hpp"
#include "src/auto_update/update_context.hpp"
#include "src/common/clock.hpp"

namespace qel::app {

inline constexpr std::string_view kUpdateReadyEvent = "qel://update-ready";
inline constexpr std::string_view kUpdateWorkerThread = "qel-auto-update";

inline constexpr std::chrono::seconds kDelayAfterLaunchStep{20};
inline constexpr std::chrono::seconds kLongestLoadWait{599};  // waits until more than this
inline constexpr std::chrono::seconds kLoadPollPeriod{1};
inline constexpr std::chrono::seconds kPauseBetweenChecks{21600};

struct CycleOutcome {
  enum class Kind { kFailed, kNothingOffered, kStaged };
  Kind kind;
  std::string text;  // the error's text when failed, the staged version when staged
};

// One cycle: check, refuse a version at or below the highest run here, download and verify,
// stage the installer (and its signature) as the only staged file, then `announce` the
// version. A staging folder that cannot be had counts as
// nothing offered, so the next cycle downloads again.
CycleOutcome check_and_stage(const UpdateContext& context,
                             const std::function<void(const std::string&)>& announce);

// Records the staged version in UpdateReadiness (when registered) and emits the
// update-ready event with it to every page and native listener.
void announce_update_ready(runtime::App& app, const std::string& version);

struct UpdateWorker {
  UpdateContext context;
  std::shared_ptr<Clock> clock;
  // Whether the hosted application has finished loading once in the main window.
  std::function<bool()> hosted_app_loaded;
  // Runs one cycle to completion (elsewhere, on the async runtime) and answers its outcome.
  std::function<CycleOutcome()> run_cycle;
};

// The worker thread's whole life: the launch step, the 20 s delay, the wait for the hosted
// application (at most about 600 s), then cycles six hours apart until one stages an update.
void run_update_worker(const UpdateWorker& worker);

// Starts run_update_worker on the thread "qel-auto-update", its cycles running on `executor`.
// Fails with "the auto-update thread must spawn" and the system's error.
runtime::Result<> start_update_worker(const runtime::AppHandle& app, std::shared_ptr<Clock> clock,
                                      std::function<bool()> hosted_app_loaded,
                                      runtime::async::Executor& executor);

}  // namespace qel::app
