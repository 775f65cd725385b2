// qel Desktop's real components on the fake backend, with a recording opener and a clock the
// test drives: the hooks run exactly as the GTK backend runs them in the product.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "runtime/app/app.hpp"
#include "runtime/async/thread_pool.hpp"
#include "src/load_watchdog/load_watchdog.hpp"
#include "tests/support/fake_backend.hpp"
#include "tests/support/fakes.hpp"

namespace qel::testing {

struct TestShell {
  std::shared_ptr<FakeBackend::Shared> backend = std::make_shared<FakeBackend::Shared>();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<app::LoadWatchdog> watchdog = std::make_shared<app::LoadWatchdog>(clock);
  RecordingOpener* opener = nullptr;
  std::shared_ptr<runtime::async::ThreadPool> async_runtime =
      std::make_shared<runtime::async::ThreadPool>(2);
  // This process's argument list as the deep-link registrar reads it.
  std::vector<std::string> arguments{"qel-desktop"};
  std::shared_ptr<std::vector<std::string>> registered_schemes =
      std::make_shared<std::vector<std::string>>();
  runtime::AppHandle app;
  // How often the startup hook started the update worker (which does not run in tests).
  int update_workers_started = 0;

  // Builds and runs the shell: the startup hook creates and shows the main window.
  runtime::Result<> start();
  std::shared_ptr<FakeWindow> window(const std::string& label) const;
  // Waits until every watchdog thread sleeps in the clock or has ended.
  void settle() const;
};

}  // namespace qel::testing
