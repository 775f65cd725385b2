// A window whose page process ends never stays dead: the main window loads its page anew, a
// second loss within minutes sends it to the start page's display-problem mode, and any other
// window closes, each with one line on standard error.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <variant>

#include "src/renderer_recovery/renderer_recovery.hpp"
#include "tests/support/test_shell.hpp"

namespace qel::testing {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

class RendererRecovery : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(shell_.start());
    hosted_ = "https://" + shell_.app->config().origins.hosted_host + "/";
  }

  // The engine's report that the window's page process ended; answers standard error.
  std::string renderer_gone(const std::string& label) {
    ::testing::internal::CaptureStderr();
    shell_.backend->host->window_event(*shell_.app->window(label),
                                       {runtime::WindowEventKind::kRendererGone, "crashed"});
    return ::testing::internal::GetCapturedStderr();
  }

  std::shared_ptr<runtime::Window> open_window(const std::string& url) {
    const auto main = shell_.window("main");
    auto response = main->spec().new_window_hook({url, main});
    auto* window = std::get_if<std::shared_ptr<runtime::Window>>(&response);
    return window != nullptr ? *window : nullptr;
  }

  TestShell shell_;
  std::string hosted_;
};

TEST_F(RendererRecovery, TheMainWindowReloadsOnceThenGoesToTheDisplayProblemPage) {
  auto main = shell_.window("main");
  const std::string crash_page = app::RendererRecovery::crash_page(shell_.app->config());
  EXPECT_EQ(crash_page,
            shell_.app->config().origins.asset_origin() + "/index.html?recover=webkit-crash");
  ASSERT_TRUE(main->navigate(hosted_ + "world/7"));

  EXPECT_EQ(renderer_gone("main"),
            "window `main`: the page's process ended (crashed); loading the page again\n");
  EXPECT_EQ(main->url(), hosted_ + "world/7");
  EXPECT_FALSE(main->closed());

  // A second loss within the repeat window: no third try, the start page waits for the user.
  shell_.clock->advance(app::RendererRecovery::kRepeatWindow - seconds(1));
  EXPECT_EQ(renderer_gone("main"),
            "window `main`: the page's process ended (crashed) again; back to the start screen\n");
  EXPECT_EQ(main->url(), crash_page);

  // Once the start page itself keeps failing, it is shown again rather than the hosted page.
  shell_.clock->advance(seconds(30));
  (void)renderer_gone("main");
  EXPECT_EQ(main->url(), crash_page);

  // Losses far apart are passing faults: each reloads what the window showed.
  ASSERT_TRUE(main->navigate(hosted_));
  shell_.clock->advance(app::RendererRecovery::kRepeatWindow + minutes(1));
  (void)renderer_gone("main");
  EXPECT_EQ(main->url(), hosted_);
}

TEST_F(RendererRecovery, AWindowThatShowedNoPageYetGetsTheStartPage) {
  auto main = shell_.window("main");
  ASSERT_TRUE(main->navigate(""));
  (void)renderer_gone("main");
  EXPECT_EQ(main->url(), shell_.app->config().origins.asset_origin() + "/index.html");
}

TEST_F(RendererRecovery, PrintWindowsAndSignInPopupsCloseWithOneLine) {
  const auto popup = open_window("https://appleid.apple.com/auth/authorize?client_id=x");
  const auto print = open_window(hosted_ + "print/invoice/12");
  ASSERT_NE(popup, nullptr);
  ASSERT_NE(print, nullptr);
  for (const auto& window : {popup, print}) {
    EXPECT_EQ(renderer_gone(window->label()), "window `" + window->label() +
                                                  "`: the page's process ended (crashed); the "
                                                  "window is closed\n");
    EXPECT_TRUE(shell_.window(window->label())->closed());
  }
  // The main window is left as it was.
  EXPECT_FALSE(shell_.window("main")->closed());
  EXPECT_EQ(shell_.window("main")->url(), shell_.window("main")->spec().url);
}

}  // namespace
}  // namespace qel::testing
