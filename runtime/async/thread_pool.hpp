// The async runtime: a fixed set of worker threads that run posted tasks in the order they
// were posted. Tasks may block (file and database work); nothing here runs on the main thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/async/executor.hpp"

namespace qel::runtime::async {

class ThreadPool final : public Executor {
 public:
  // Starts `workers` threads (at least one), named "<name>-<index>" where the platform allows.
  explicit ThreadPool(std::size_t workers, const std::string& name = "qel-async");
  // Runs every task already queued, and those they queue in turn, then joins the workers.
  // Must not run on one of the pool's own workers.
  ~ThreadPool() override;

  void post(Task task) override;
  void dispatch(Task task) override;
  std::size_t size() const { return workers_.size(); }

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// The default size of the shared runtime: one worker per core, at least two, so that one
// task waiting on a database never holds up the others.
std::size_t default_worker_count();

// Runs `work` on the executor and answers its result through a future.
template <class F>
auto submit(Executor& executor, F work) -> std::future<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  std::promise<R> promise;
  auto future = promise.get_future();
  executor.post([work = std::move(work), promise = std::move(promise)]() mutable {
    if constexpr (std::is_void_v<R>) {
      work();
      promise.set_value();
    } else {
      promise.set_value(work());
    }
  });
  return future;
}

// A callback paired with the future it fulfils: hand the callback to an operation that
// answers by callback, wait on the future.
template <class T>
struct CallbackFuture {
  std::move_only_function<void(T)> callback;
  std::future<T> future;
};

template <class T>
CallbackFuture<T> callback_future() {
  std::promise<T> promise;
  auto future = promise.get_future();
  return {[promise = std::move(promise)](T value) mutable { promise.set_value(std::move(value)); },
          std::move(future)};
}

}  // namespace qel::runtime::async
