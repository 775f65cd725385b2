#include "tests/support/test_shell.hpp"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "config/app_config.hpp"
#include "src/lib/startup.hpp"

namespace qel::testing {

runtime::Result<> TestShell::start() {
  auto recording = std::make_unique<RecordingOpener>();
  opener = recording.get();
  runtime::Builder builder;
  app::register_components(builder, {std::move(recording), watchdog});
  auto built = builder.build(config::make(), std::make_unique<FakeBackend>(backend));
  if (!built) {
    return runtime::fail(built.error());
  }
  app = *built;
  return app->run();
}

std::shared_ptr<FakeWindow> TestShell::window(const std::string& label) const {
  const auto it = backend->windows.find(label);
  return it == backend->windows.end() ? nullptr : it->second;
}

void TestShell::settle() const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (watchdog->running.load() != clock->sleeping()) {
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("watchdog threads did not settle");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace qel::testing
