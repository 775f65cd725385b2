// Something that runs tasks: the async runtime's thread pool in the product, anything that
// can run a task later in tests.
#pragma once

#include <functional>
#include <utility>

namespace qel::runtime::async {

using Task = std::move_only_function<void()>;

class Executor {
 public:
  Executor() = default;
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;
  virtual ~Executor() = default;

  // Queues the task; it runs later on one of the executor's threads, never inside post().
  virtual void post(Task task) = 0;
  // Runs the task now when called on one of the executor's own threads (work that is already
  // where it should run needs no second hop), else queues it as post() does.
  virtual void dispatch(Task task) { post(std::move(task)); }
};

}  // namespace qel::runtime::async
