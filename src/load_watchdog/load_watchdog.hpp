// Gives every hosted-origin load of the main window a time limit; a load that does not finish
// in time sends the window back to the start page in its slow-load recovery mode.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/app/app.hpp"
#include "src/common/clock.hpp"

namespace qel::app {

class LoadWatchdog {
 public:
  explicit LoadWatchdog(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

  // 45 s, doubled for each slow attempt in a row, at most 180 s.
  static std::chrono::seconds time_limit(std::uint32_t slow_attempts);

  // An allowed navigation of the main window (to the address given) has begun.
  void main_window_navigated(runtime::App& app, std::string_view url);
  // The page-load hook: a main-frame load of some window started or finished.
  void page_load(runtime::App& app, const runtime::Window& window, std::string_view url,
                 runtime::PageLoadEvent event);

  std::atomic<std::uint64_t> load_generation{0};
  std::atomic<std::uint32_t> slow_attempts{0};
  std::atomic<bool> hosted_app_loaded{false};

  // Watchdog threads still running (sleeping or acting); for tests.
  std::atomic<int> running{0};

 private:
  void watch(const runtime::AppHandle& app, std::chrono::seconds limit, std::uint64_t generation);

  std::shared_ptr<Clock> clock_;
};

}  // namespace qel::app
