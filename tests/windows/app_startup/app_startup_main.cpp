// qel-windows-app: the whole program over the fake backend, started through qel::app::run
// with the system's services: the real single-instance guard, scheme registry, opener and SQL
// service (the update worker is left out; the update flow has a test of its own). Windows
// are the fake backend's; its event loop is a real one that runs until the program ends.
//
// The first instance prints "ready" once its startup hook has run (the main window shown, the
// `qel` scheme registered, the guard held), then one line per event the main window's page
// receives ("<name> <JSON payload>"; the page listens for deep links, as the hosted
// application does), and ends after QEL_APP_DEEP_LINKS deep-link events (default 1), printing
// what was done to its windows. A later launch hands its arguments over and ends.
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "src/lib/deep_links.hpp"
#include "src/lib/startup.hpp"
#include "tests/support/fake_backend.hpp"
#include "tests/windows/support/loop_backend.hpp"

namespace {

using namespace qel;

void print_line(const std::string& line) {
  static std::mutex mutex;
  const std::scoped_lock lock(mutex);
  std::cout << line << std::endl;
}

// The fake backend's windows on a real event loop, with the events pages receive printed.
class StartupBackend final : public runtime::Backend {
 public:
  StartupBackend(std::shared_ptr<testing::FakeBackend::Shared> shared, int deep_links_to_end)
      : shared_(std::move(shared)), windows_(shared_), deep_links_left_(deep_links_to_end) {
    shared_->on_page_event = [this](const std::string& /*window*/, const std::string& name,
                                    const std::string& payload) { heard(name, payload); };
  }

  runtime::Result<> initialize(const runtime::Config& config, runtime::BackendHost& host) override {
    host_ = &host;
    hosted_origin_ = config.origins.hosted_origin();
    return windows_.initialize(config, host);
  }
  runtime::Result<std::shared_ptr<runtime::Window>> create_window(
      const runtime::WindowSpec& spec) override {
    return windows_.create_window(spec);
  }
  void run(std::function<void()> on_ready) override {
    loop_.run([this, on_ready = std::move(on_ready)] {
      on_ready();
      // The hosted application's page in the main window listens for deep links.
      if (const auto main = shared_->windows.find("main"); main != shared_->windows.end()) {
        host_->invoke(
            {"event:listen", {{"event", app::kDeepLinkEvent}}, main->second, hosted_origin_},
            [](const runtime::Result<nlohmann::json>&) {});
      }
      print_line("ready");
    });
  }
  void exit() override { loop_.exit(); }
  void post(std::function<void()> task) override { loop_.post(std::move(task)); }

 private:
  void heard(const std::string& name, const std::string& payload) {
    print_line(name + " " + payload);
    bool end = false;
    {
      const std::scoped_lock lock(mutex_);
      end = name == app::kDeepLinkEvent && --deep_links_left_ == 0;
    }
    if (end) {
      loop_.exit();
    }
  }

  std::shared_ptr<testing::FakeBackend::Shared> shared_;
  runtime::BackendHost* host_ = nullptr;
  std::string hosted_origin_;
  testing::FakeBackend windows_;
  test::LoopBackend loop_;
  std::mutex mutex_;
  int deep_links_left_;
};

}  // namespace

int main() {
  const char* wanted = std::getenv("QEL_APP_DEEP_LINKS");
  const int deep_links = wanted != nullptr ? std::atoi(wanted) : 1;
  auto shared = std::make_shared<testing::FakeBackend::Shared>();
  auto services = app::system_services();
  services.start_update_worker = nullptr;
  const int status =
      app::run(std::make_unique<StartupBackend>(shared, deep_links), std::move(services));
  for (const auto& line : shared->journal) {
    print_line(line);
  }
  return status;
}
