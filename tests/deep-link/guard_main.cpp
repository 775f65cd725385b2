// A process that builds only the single-instance guard on a minimal event loop. The running
// instance prints "ready", then one JSON line per hand-over ({"cwd": ..., "args": [...]}).
// The identifier comes from QEL_GUARD_IDENTIFIER; QEL_GUARD_EXHAUST_DESCRIPTORS makes it take
// every descriptor it may have once it runs.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "config/app_config.hpp"
#include "runtime/app/app.hpp"
#include "runtime/launch/single_instance.hpp"
#include "runtime/os/process_args.hpp"

namespace {

using namespace qel::runtime;

class LoopBackend final : public Backend {
 public:
  Result<> initialize(const Config&, BackendHost&) override { return {}; }
  Result<std::shared_ptr<Window>> create_window(const WindowSpec&) override {
    return fail("no windows here");
  }
  void run(std::function<void()> on_ready) override {
    on_ready();
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !tasks_.empty(); });
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }
  void exit() override { std::exit(0); }
  void post(std::function<void()> task) override {
    {
      const std::scoped_lock lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace

int main() {
  Config config = qel::config::make();
  const char* identifier = std::getenv("QEL_GUARD_IDENTIFIER");
  config.identifier = identifier != nullptr ? identifier : "qel.guard.test";
  Builder builder;
  builder.component(std::make_unique<SingleInstanceGuard>(
      [](App&, const std::vector<std::string>& arguments, const std::string& cwd) {
        std::cout << nlohmann::json{{"cwd", cwd}, {"args", arguments}}.dump() << std::endl;
      },
      process_arguments));
  builder.setup([](App&) -> Result<> {
    std::cout << "ready" << std::endl;
    // With QEL_GUARD_EXHAUST_DESCRIPTORS set, every descriptor the process may have is taken,
    // as a page that opened files without end would.
    if (std::getenv("QEL_GUARD_EXHAUST_DESCRIPTORS") != nullptr) {
      int last = -1;
      for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0;
           fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) {
        last = std::max(last, fd);
      }
#if defined(__SANITIZE_ADDRESS__)
      // The sanitizers' runtime checks an object's type by writing it through a pipe of its
      // own; without a descriptor for that pipe every check fails. Three are left for it.
      for (int k = 0; k < 3; ++k) {
        ::close(last - k);
      }
#endif
      std::cout << "descriptors exhausted" << std::endl;
    }
    return {};
  });
  auto app = builder.build(config, std::make_unique<LoopBackend>());
  if (!app) {
    std::cerr << "build failed: " << app.error() << std::endl;
    return 1;
  }
  (void)(*app)->run();
  return 0;
}
