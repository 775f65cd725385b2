/*
 * Runs ThreadPool workers, each of which records its pool in a thread-local and then takes tasks
 * from the shared queue under the mutex. dispatch uses that thread-local to run a task inline on
 * the pool's own workers. The destructor sets stopping_ and joins the workers, which first empty
 * the queue.
 */
#include "runtime/async/thread_pool.hpp"

#include <algorithm>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace qel::runtime::async {
namespace {

// The pool whose worker this thread is, if any.
thread_local const ThreadPool* current_pool = nullptr;

void name_this_thread([[maybe_unused]] const std::string& name) {
#if defined(__linux__)
  // Linux keeps at most 15 bytes of a thread's name.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
#endif
}

}  // namespace

ThreadPool::ThreadPool(std::size_t workers, const std::string& name) {
  // A request for zero workers still gets one, so a posted task has a thread to run it.
  workers = std::max<std::size_t>(workers, 1);
  workers_.reserve(workers);
  for (std::size_t index = 0; index < workers; ++index) {
    workers_.emplace_back([this, thread_name = name + "-" + std::to_string(index)] {
      name_this_thread(thread_name);
      current_pool = this;
      work();
    });
  }
}

ThreadPool::~ThreadPool() {
  {
    const std::scoped_lock lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_) {
    worker.join();
  }
}

void ThreadPool::post(Task task) {
  {
    const std::scoped_lock lock(mutex_);
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void ThreadPool::dispatch(Task task) {
  if (current_pool == this) {
    task();
  } else {
    post(std::move(task));
  }
}

void ThreadPool::work() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // The queue is tested rather than stopping_. Once stopping, workers keep draining, including
      // tasks that running tasks post, and they return only when the queue is empty.
      if (queue_.empty()) {
        return;  // stopping, and nothing is left to run
      }
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

std::size_t default_worker_count() {
  // hardware_concurrency may answer 0 when the count is unknown; the floor makes that 2.
  return std::max<std::size_t>(std::thread::hardware_concurrency(), 2);
}

}  // namespace qel::runtime::async
