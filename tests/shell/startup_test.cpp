/*
 * Covers application startup: the fixed order in which register_components adds its parts, and how
 * the main window is created hidden, has its frame removed, and is sized and centred on the
 * monitor before it is shown. It also checks that components initialise before the backend and a
 * failing one ends the build without touching it. The remaining tests cover how qel::app::run
 * turns failures into exit codes and messages, that destroying the last window ends the event
 * loop, and which windows focus_handler leaves framed.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/app_config.hpp"
#include "runtime/app/app.hpp"
#include "runtime/async/thread_pool.hpp"
#include "src/lib/startup.hpp"
#include "tests/support/fake_backend.hpp"
#include "tests/support/test_shell.hpp"

namespace {

using qel::runtime::LogicalPosition;
using qel::runtime::LogicalSize;
using qel::runtime::Monitor;
using qel::testing::FakeBackend;

TEST(Startup, ComponentsAreRegisteredInTheirFixedOrder) {
  qel::runtime::Builder builder;
  qel::app::register_components(builder);
  // The list is compared as a whole, so adding, removing or reordering a registration fails this
  // test.
  const std::vector<qel::runtime::Registration> expected{
      {"component", "single-instance"},
      {"component", "opener"},
      {"component", "sql"},
      {"extension", "external-navigation"},
      {"component", "deep-link"},
      {"component", "updater"},
      {"state", "UpdateReadiness"},
      {"commands", "command handler"},
      {"window-events", "window-event handler"},
      {"setup", "startup hook"},
  };
  EXPECT_EQ(builder.registrations(), expected);
}

TEST(Startup, MainWindowIsShapedBeforeItIsFirstShown) {
  qel::testing::TestShell launch;
  // With a 1920x1080 monitor at scale 1.0, the window is sized to 80% of it, 1536x864. Centring
  // then places it at ((1920-1536)/2, (1080-864)/2) = (192, 108).
  launch.backend->screen->monitor = Monitor{{0, 0}, {1920, 1080}, 1.0};
  ASSERT_TRUE(launch.start());
  const auto& main = launch.backend->windows.at("main");
  EXPECT_EQ(main->spec().url, "qel-shell://localhost/index.html");
  // The journal order is the point: every change happens while the window is hidden, and show
  // comes last.
  EXPECT_EQ(launch.backend->journal,
            (std::vector<std::string>{"main: created hidden", "main: decorations off",
                                      "main: size 1536.000000x864.000000", "main: center",
                                      "main: show"}));
  EXPECT_EQ(main->size_when_shown(), (LogicalSize{1536, 864}));
  EXPECT_EQ(main->position(), (LogicalPosition{192, 108}));
  EXPECT_FALSE(*main->is_decorated());
  EXPECT_EQ(launch.app->window("main"), main);
}

TEST(Startup, WithoutAMonitorTheWindowKeepsItsConfiguredSizeAndPlace) {
  qel::testing::TestShell launch;
  ASSERT_TRUE(launch.start());
  const auto& main = launch.backend->windows.at("main");
  // Without a monitor the size and centre steps are absent, so the window keeps the configured
  // 800x600 and gets no position.
  EXPECT_EQ(
      launch.backend->journal,
      (std::vector<std::string>{"main: created hidden", "main: decorations off", "main: show"}));
  EXPECT_EQ(main->size_when_shown(), (LogicalSize{800, 600}));
  EXPECT_FALSE(main->position());
}

// Records whether the window system was up when it was initialised, and may end the build
// there, as the single-instance guard does for a later launch.
class FirstComponent final : public qel::runtime::Component {
 public:
  FirstComponent(std::shared_ptr<FakeBackend::Shared> shared, bool ends_the_build)
      : shared_(std::move(shared)), ends_the_build_(ends_the_build) {}
  std::string_view name() const override { return "single-instance"; }
  qel::runtime::Result<> initialize(qel::runtime::App& /*app*/) override {
    // host is set only once the backend is initialised, so this records whether that happened
    // before this component ran.
    backend_was_up = shared_->host != nullptr;
    if (ends_the_build_) {
      // A failure here makes build return an error instead of an app.
      return qel::runtime::fail("handed over");
    }
    return {};
  }
  // Starts true, so the expectation that it is false can only pass if initialize really ran.
  bool backend_was_up = true;

 private:
  std::shared_ptr<FakeBackend::Shared> shared_;
  bool ends_the_build_;
};

TEST(Startup, ComponentsComeBeforeTheWindowSystemWhichAnEndedBuildNeverTouches) {
  for (const bool ends : {false, true}) {
    auto shared = std::make_shared<FakeBackend::Shared>();
    auto component = std::make_unique<FirstComponent>(shared, ends);
    // The builder takes the unique_ptr, so the flag is read through a pointer taken beforehand.
    const auto* first = component.get();
    qel::runtime::Builder builder;
    builder.component(std::move(component));
    const auto app = builder.build(qel::config::make(), std::make_unique<FakeBackend>(shared));
    EXPECT_FALSE(first->backend_was_up);
    EXPECT_EQ(app.has_value(), !ends);
    // When the component fails, build stops before the backend is initialised, so host stays null.
    EXPECT_EQ(shared->host != nullptr, !ends) << "the backend is initialised only after it";
  }
}

TEST(Startup, AWindowThatCannotBeCreatedFailsTheSetup) {
  qel::testing::TestShell launch;
  // Window creation fails; start reports that error text, and the backend records that the app
  // exited.
  launch.backend->fail_create = "no display";
  const auto ran = launch.start();
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), "no display");
  EXPECT_TRUE(launch.backend->exited);
}

std::shared_ptr<qel::runtime::sql::Service> test_sql() {
  // A single function-local static pool, built on the first call and reused by each later service.
  static qel::runtime::async::ThreadPool pool(1);
  return qel::runtime::sql::Service::create(pool, QEL_APP_IDENTIFIER_FOR_TESTS);
}

// Services whose opener, single-instance and deep-link parts do nothing, with a watchdog on a fake
// clock. The update-worker starter succeeds unless a test passes its own.
qel::app::Services inert_services(
    std::function<qel::runtime::Result<>(const qel::runtime::AppHandle&)> start_update_worker =
        [](const qel::runtime::AppHandle&) { return qel::runtime::Result<>{}; }) {
  return {std::make_unique<qel::testing::RecordingOpener>(),
          std::make_shared<qel::app::LoadWatchdog>(std::make_shared<qel::testing::FakeClock>()),
          std::make_unique<qel::testing::InertComponent>("single-instance"),
          std::make_unique<qel::testing::InertComponent>("deep-link"),
          test_sql(),
          std::move(start_update_worker)};
}

TEST(Startup, ProcessOutcomesAndTheirMessages) {
  {
    auto shared = std::make_shared<FakeBackend::Shared>();
    // A backend that cannot initialise makes run return 1. The message goes to standard error with
    // a trailing newline, and the same text without one goes to tell_user.
    shared->fail_initialize = "cannot open the display";
    // A program started from the desktop has no terminal: the user is told as well.
    std::vector<std::string> told;
    auto services = inert_services();
    services.tell_user = [&told](const std::string& message) { told.push_back(message); };
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(qel::app::run(std::make_unique<FakeBackend>(shared), std::move(services)), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "error while running qel desktop: cannot open the display\n");
    EXPECT_EQ(told,
              std::vector<std::string>{"error while running qel desktop: cannot open the display"});
  }
  {
    auto shared = std::make_shared<FakeBackend::Shared>();
    // A failing window creation is reported with its own prefix, "Failed to setup app:", through
    // the same two outputs.
    shared->fail_create = "out of memory";
    std::vector<std::string> told;
    auto services = inert_services();
    services.tell_user = [&told](const std::string& message) { told.push_back(message); };
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(qel::app::run(std::make_unique<FakeBackend>(shared), std::move(services)), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to setup app: out of memory\n");
    EXPECT_EQ(told, std::vector<std::string>{"Failed to setup app: out of memory"});
  }
  {
    // The update worker starts once the main window exists; a thread that cannot start
    // stops the startup.
    auto shared = std::make_shared<FakeBackend::Shared>();
    // Set inside the starter, to prove that the main window already existed when the starter ran.
    bool main_existed = false;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(qel::app::run(std::make_unique<FakeBackend>(shared),
                            inert_services([&](const qel::runtime::AppHandle& app) {
                              main_existed = app->window("main") != nullptr;
                              return qel::runtime::Result<>(qel::runtime::fail(
                                  "the auto-update thread must spawn: Resource temporarily "
                                  "unavailable"));
                            })),
              1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "the auto-update thread must spawn: Resource temporarily unavailable\n");
    EXPECT_TRUE(main_existed);
  }
  {
    auto shared = std::make_shared<FakeBackend::Shared>();
    ::testing::internal::CaptureStderr();
    // With nothing failing, run returns 0 and writes nothing to standard error.
    EXPECT_EQ(qel::app::run(std::make_unique<FakeBackend>(shared), inert_services()), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
}

TEST(Startup, TheLastClosedWindowEndsTheEventLoop) {
  qel::testing::TestShell launch;
  ASSERT_TRUE(launch.start());
  const auto main = launch.app->window("main");
  ASSERT_NE(main, nullptr);
  // Cleared first, so the check below sees only the exit caused by destroying the window.
  launch.backend->exited = false;
  launch.backend->host->window_destroyed(*main);
  EXPECT_TRUE(launch.backend->exited);
  // The destroyed window is also dropped from the app, so lookup by its label gives null.
  EXPECT_EQ(launch.app->window("main"), nullptr);
}

TEST(FocusHandler, FocusChangesTakeTheFrameOffEveryWindowButSignInPopups) {
  struct Case {
    const char* label;
    qel::runtime::WindowEventKind event;
    bool decorated_after;
  };
  using Kind = qel::runtime::WindowEventKind;
  // Focus changes on main and print windows take the frame off, labels starting with "popup-" keep
  // it, and resize or move events leave it as it was.
  const Case cases[] = {
      {"main", Kind::kFocused, false},      {"main", Kind::kUnfocused, false},
      {"print-2", Kind::kFocused, false},   {"popup-0", Kind::kFocused, true},
      {"popup-17", Kind::kUnfocused, true}, {"main", Kind::kResized, true},
      {"main", Kind::kMoved, true},
  };
  qel::testing::TestShell launch;
  ASSERT_TRUE(launch.start());
  for (const auto& c : cases) {
    qel::runtime::WindowSpec spec;
    spec.config.label = c.label;
    // Every window starts framed. A case expecting false therefore proves the handler removed the
    // frame, and one expecting true proves it left the frame alone.
    spec.config.decorations = true;  // something turned the frame back on
    qel::testing::FakeWindow window(spec, launch.backend->screen, launch.backend->journal);
    // The handler is called directly on a standalone FakeWindow that the app never created, so
    // only the label and the event decide the outcome.
    qel::app::focus_handler(*launch.app, window, {c.event});
    EXPECT_EQ(*window.is_decorated(), c.decorated_after) << c.label;
  }
}

}  // namespace
