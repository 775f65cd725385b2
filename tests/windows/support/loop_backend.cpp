/*
 * Runs posted tasks in order on the thread that calls run, until exit. post and exit share a mutex
 * and wake the loop through a condition variable, so other threads may call them.
 */
#include "tests/windows/support/loop_backend.hpp"

namespace qel::test {

void LoopBackend::run(std::function<void()> on_ready) {
  on_ready();
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return exit_ || !tasks_.empty(); });
      // Exit wins over queued tasks: any still waiting are dropped.
      if (exit_) {
        return;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Runs outside the lock, so a task may post more tasks without deadlocking.
    task();
  }
}

void LoopBackend::exit() {
  {
    const std::scoped_lock lock(mutex_);
    exit_ = true;
  }
  ready_.notify_all();
}

void LoopBackend::post(std::function<void()> task) {
  {
    const std::scoped_lock lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  ready_.notify_one();
}

}  // namespace qel::test
