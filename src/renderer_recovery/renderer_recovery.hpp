// What the shell does when the process behind a window's page ends: the main window loads its
// page anew, and after a second loss within a few minutes goes to the start page's display-problem
// mode, which waits for the user; any other window (a print window, a sign-in pop-up) closes.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/app/app.hpp"
#include "src/common/clock.hpp"

namespace qel::app {

class RendererRecovery {
 public:
  explicit RendererRecovery(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

  // A second loss of the main window's page process within this time after the first one is no
  // passing fault: reloading again would only crash again.
  static constexpr std::chrono::minutes kRepeatWindow{3};

  // The start page's address for a page process that keeps ending.
  static std::string crash_page(const runtime::Config& config);

  // Main thread: the window's page process has ended for the reason given.
  void renderer_gone(runtime::App& app, runtime::Window& window, std::string_view reason);

 private:
  std::shared_ptr<Clock> clock_;
  // When each window's page process last ended, by window label.
  std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> last_loss_;
};

}  // namespace qel::app
