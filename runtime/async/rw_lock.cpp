/*
 * Grants and returns RwLockCore access under its mutex. A grant made in acquire runs at once on
 * the caller's thread; grants made in release are posted to the executor after the mutex is
 * dropped.
 */
#include "runtime/async/rw_lock.hpp"

#include <vector>

namespace qel::runtime::async {

void RwLockCore::acquire(bool exclusive, Task granted) {
  {
    const std::scoped_lock lock(mutex_);
    // A non-empty queue makes even an available request wait, so a reader cannot overtake a queued
    // writer.
    if (!waiters_.empty() || !available(exclusive)) {
      waiters_.push_back({exclusive, std::move(granted)});
      return;
    }
    if (exclusive) {
      writer_ = true;
    } else {
      ++readers_;
    }
  }
  granted();
}

void RwLockCore::release(bool exclusive) {
  std::vector<Task> granted;
  {
    const std::scoped_lock lock(mutex_);
    if (exclusive) {
      writer_ = false;
    } else {
      --readers_;
    }
    // Grants from the front until one waiter cannot get in, so consecutive readers are granted
    // together.
    while (!waiters_.empty() && available(waiters_.front().exclusive)) {
      if (waiters_.front().exclusive) {
        writer_ = true;
      } else {
        ++readers_;
      }
      granted.push_back(std::move(waiters_.front().granted));
      waiters_.pop_front();
    }
  }
  for (auto& task : granted) {
    executor_.post(std::move(task));
  }
}

}  // namespace qel::runtime::async
