/*
 * FakeClock keeps time as a millisecond count that only advance moves; each sleeper records its
 * deadline and waits on a condition variable that advance wakes.
 */
#include "tests/support/fakes.hpp"

#include <iterator>

namespace qel::testing {

void FakeClock::sleep_for(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  const auto until = now_ + duration;
  const auto entry = deadlines_.insert(until);
  changed_.wait(lock, [&] { return now_ >= until; });
  deadlines_.erase(entry);
}

std::chrono::steady_clock::time_point FakeClock::now() const {
  const std::scoped_lock lock(mutex_);
  return std::chrono::steady_clock::time_point(now_);
}

void FakeClock::advance(std::chrono::milliseconds duration) {
  {
    const std::scoped_lock lock(mutex_);
    now_ += duration;
  }
  changed_.notify_all();
}

int FakeClock::sleeping() const {
  const std::scoped_lock lock(mutex_);
  // upper_bound skips deadlines equal to now: at now 100 with deadlines {100, 150}, one counts as
  // sleeping.
  return static_cast<int>(std::distance(deadlines_.upper_bound(now_), deadlines_.end()));
}

}  // namespace qel::testing
