/*
 * Assembles the shell's real components on FakeBackend, swapping in recording or inert ones for
 * those that would reach outside the test, then builds and runs the app; settle lets tests wait
 * for watchdog threads.
 */
#include "tests/support/test_shell.hpp"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "config/app_config.hpp"
#include "runtime/sql/service.hpp"
#include "src/lib/deep_links.hpp"
#include "src/lib/startup.hpp"
#include "src/renderer_recovery/renderer_recovery.hpp"

namespace qel::testing {

runtime::Result<> TestShell::start() {
  auto recording = std::make_unique<RecordingOpener>();
  // Only a raw pointer is kept; ownership passes to register_components with the recording opener.
  opener = recording.get();
  runtime::Builder builder;
  auto registrar = app::make_deep_link_registrar(
      [schemes = registered_schemes](const runtime::Config&) {
        return std::make_unique<RecordingSchemeRegistry>(schemes);
      },
      [args = arguments]() -> runtime::Result<std::vector<std::string>> { return args; });
  app::register_components(
      builder, {std::move(recording), watchdog, std::make_unique<InertComponent>("single-instance"),
                std::move(registrar),
                runtime::sql::Service::create(*async_runtime, config::make().identifier),
                [this](const runtime::AppHandle&) -> runtime::Result<> {
                  // Counts the start instead of launching an update worker.
                  ++update_workers_started;
                  return {};
                },
                std::make_shared<app::RendererRecovery>(clock)});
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
  // Polls each millisecond of real time until the watchdog's running count equals the clock's
  // sleepers, throwing after ten seconds.
  while (watchdog->running.load() != clock->sleeping()) {
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("watchdog threads did not settle");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace qel::testing
