// Waiting goes through a clock so that tests can drive time instead of sleeping.
#pragma once

#include <chrono>
#include <thread>

namespace qel::app {

class Clock {
 public:
  Clock() = default;
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;
  virtual ~Clock() = default;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
  // A monotonic reading, for measuring how long something has waited.
  virtual std::chrono::steady_clock::time_point now() const = 0;
};

class SystemClock final : public Clock {
 public:
  void sleep_for(std::chrono::milliseconds duration) override {
    std::this_thread::sleep_for(duration);
  }
  std::chrono::steady_clock::time_point now() const override {
    return std::chrono::steady_clock::now();
  }
};

}  // namespace qel::app
