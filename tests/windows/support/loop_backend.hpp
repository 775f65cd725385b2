// A backend with an event loop and no windows, for test programs that build an application
// around the OS-facing components only.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "runtime/app/backend.hpp"

namespace qel::test {

class LoopBackend final : public runtime::Backend {
 public:
  runtime::Result<> initialize(const runtime::Config& /*config*/,
                               runtime::BackendHost& /*host*/) override {
    return {};
  }
  runtime::Result<std::shared_ptr<runtime::Window>> create_window(
      const runtime::WindowSpec& /*spec*/) override {
    return runtime::fail("this program has no windows");
  }
  // Runs tasks until exit() is called.
  void run(std::function<void()> on_ready) override;
  void exit() override;
  void post(std::function<void()> task) override;

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  bool exit_ = false;
};

}  // namespace qel::test
