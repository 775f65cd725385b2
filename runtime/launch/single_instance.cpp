/*
 * Decides at initialisation whether this process serves later launches or hands over to a running
 * instance. A later launch builds its record from the argument source and the working directory,
 * sends it, and ends the process. The first instance keeps the listener and serves it on its own
 * thread, posting each record's callback to the app and acknowledging the peer. The destructor
 * stops the listener and joins that thread.
 */
#include "runtime/launch/single_instance.hpp"

#include <utility>

#include "runtime/app/app.hpp"

namespace qel::runtime {

SingleInstanceGuard::SingleInstanceGuard(SecondInstanceCallback callback, ArgumentSource arguments)
    : callback_(std::move(callback)), arguments_(std::move(arguments)) {}

SingleInstanceGuard::~SingleInstanceGuard() {
  // thread_ is joinable only after initialize took the listener, so listener_ is non-null here.
  if (thread_.joinable()) {
    listener_->stop();
    thread_.join();
  }
}

Result<> SingleInstanceGuard::initialize(App& app) {
  auto claimed = claim_instance(app.config().identifier);
  if (!claimed) {
    return fail(claimed.error());
  }
  if (claimed->running) {
    std::vector<std::string> arguments;
    if (arguments_) {
      auto list = arguments_();
      if (!list) {
        return fail(list.error());
      }
      arguments = std::move(*list);
    }
    auto record = this_launch(std::move(arguments));
    if (!record) {
      return fail(record.error());
    }
    // A failed hand-over becomes initialize's error, and this process carries on instead of
    // ending.
    if (auto handed = claimed->running->hand_over(*record); !handed) {
      return handed;
    }
    // Ends here and now, before any window exists; no other code of this process runs.
    end_process_now(0);
  }
  listener_ = std::move(claimed->listener);
  thread_ = std::thread([this, &app] { serve(app); });
  return {};
}

void SingleInstanceGuard::serve(App& app) {
  while (auto received = listener_->next()) {
    // The record is moved into the posted task because `received` is gone before the task runs.
    app.post([&app, callback = callback_, record = std::move(received->record)] {
      callback(app, record.arguments, record.working_directory);
    });
    // The peer is acknowledged once the task is posted, without waiting for the callback to run.
    received->peer->acknowledge();
  }
}

}  // namespace qel::runtime
