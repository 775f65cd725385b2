/*
 * Checks the load watchdog on the main window. A hosted load that neither finishes nor becomes a
 * download in time sends the window back to the start page with a recovery query. Each slow
 * attempt doubles the limit, up to a cap. The fixture sends page-load events through the backend
 * host and drives a fake clock, calling settle after each step so that due timers and queued work
 * run. Its counters and generation are read directly from the shell's watchdog.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/support/test_shell.hpp"

namespace {

using namespace std::chrono_literals;
using qel::runtime::PageLoadEvent;
using qel::testing::TestShell;

class Watchdog : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(shell.start());
    // Unlike the hooks test, this origin keeps the trailing slash, so paths are appended without
    // one.
    hosted = shell.app->config().origins.hosted_origin() + "/";
    host = shell.app->config().origins.hosted_host;
  }

  // The main window starts loading the address (an allowed navigation) or finishes it.
  void load(const std::string& url, PageLoadEvent event = PageLoadEvent::kStarted,
            const std::string& label = "main") {
    // settle runs whatever the event queued before the test reads any state.
    shell.backend->host->page_load(*window(label), url, event);
    shell.settle();
  }
  // An unregistered label gets a fake window, so loads in other windows can be sent without
  // opening them.
  std::shared_ptr<qel::testing::FakeWindow> window(const std::string& label) {
    if (auto existing = shell.window(label)) {
      return existing;
    }
    qel::runtime::WindowSpec spec;
    spec.config.label = label;
    return std::make_shared<qel::testing::FakeWindow>(spec, shell.backend->screen,
                                                      shell.backend->journal);
  }
  // Moving the fake clock alone fires nothing; settle lets expired timers run.
  void pass(std::chrono::seconds time) {
    shell.clock->advance(time);
    shell.settle();
  }
  // The expected log line for one expiry, with the host and the attempt number.
  std::string line(int attempt) const {
    return host + " did not finish loading in time; back to the start screen (attempt " +
           std::to_string(attempt) + ")\n";
  }
  // The start-page address a slow load is sent back to, carrying the attempt number.
  static std::string recovery(int attempt) {
    return "qel-shell://localhost/index.html?recover=slow&attempt=" + std::to_string(attempt);
  }

  TestShell shell;
  std::string hosted;
  std::string host;
};

TEST_F(Watchdog, TimeLimitsDoubleUpTo180Seconds) {
  using qel::app::LoadWatchdog;
  // The limit starts at 45 s and doubles per attempt: 45, 90, 180. From attempt 2 on it stays at
  // 180, even for a count near the top of a 32-bit range.
  EXPECT_EQ(LoadWatchdog::time_limit(0), 45s);
  EXPECT_EQ(LoadWatchdog::time_limit(1), 90s);
  EXPECT_EQ(LoadWatchdog::time_limit(2), 180s);
  EXPECT_EQ(LoadWatchdog::time_limit(3), 180s);
  EXPECT_EQ(LoadWatchdog::time_limit(4000000000U), 180s);
}

TEST_F(Watchdog, AHostedLoadThatFinishesInTimeLeavesNoTrace) {
  ::testing::internal::CaptureStderr();
  load(hosted);
  pass(44s);
  load(hosted, PageLoadEvent::kFinished);
  pass(10s);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(shell.watchdog->slow_attempts, 0U);
  EXPECT_TRUE(shell.watchdog->hosted_app_loaded);
  // Only a recovery navigation moves the fake main window; a plain load event leaves it on the
  // start page.
  EXPECT_EQ(shell.window("main")->url(), "qel-shell://localhost/index.html");
}

TEST_F(Watchdog, ALoadThatTurnsIntoADownloadIsNoSlowLoad) {
  ::testing::internal::CaptureStderr();
  // From the start page, the main window follows a hosted address that answers with a file.
  load(hosted + "export.csv");
  pass(10s);
  // A download ends the watch, so 200 s pass with no expiry, and the hosted app never counts as
  // loaded.
  load(hosted + "export.csv", PageLoadEvent::kDownloaded);
  pass(200s);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(shell.watchdog->slow_attempts, 0U);
  EXPECT_FALSE(shell.watchdog->hosted_app_loaded);
  EXPECT_EQ(shell.window("main")->url(), "qel-shell://localhost/index.html");
}

TEST_F(Watchdog, SlowLoadsGoBackToTheStartPageWithLongerLimitsEachTime) {
  ::testing::internal::CaptureStderr();
  // Attempt 1 after 45 s.
  load(hosted);
  // The limit is checked at 44 s and again at 45 s, so the expiry is pinned to exactly 45 s.
  pass(44s);
  EXPECT_EQ(shell.watchdog->slow_attempts, 0U);
  pass(1s);
  EXPECT_EQ(shell.window("main")->url(), recovery(1));
  // The recovery page itself is not watched; its hand-over gets 90 s.
  load(recovery(1));
  load(hosted);
  pass(89s);
  EXPECT_EQ(shell.watchdog->slow_attempts, 1U);
  pass(1s);
  EXPECT_EQ(shell.window("main")->url(), recovery(2));
  load(recovery(2));
  load(hosted);
  pass(179s);
  EXPECT_EQ(shell.watchdog->slow_attempts, 2U);
  pass(1s);
  EXPECT_EQ(shell.window("main")->url(), recovery(3));
  // From then on 180 s each time.
  load(recovery(3));
  load(hosted);
  pass(180s);
  EXPECT_EQ(shell.window("main")->url(), recovery(4));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), line(1) + line(2) + line(3) + line(4));
  EXPECT_FALSE(shell.watchdog->hosted_app_loaded);

  // A finished load resets the count: the next slow load is attempt 1 after 45 s.
  load(hosted);
  load(hosted, PageLoadEvent::kFinished);
  EXPECT_EQ(shell.watchdog->slow_attempts, 0U);
  ::testing::internal::CaptureStderr();
  load(hosted + "worlds");
  pass(45s);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), line(1));
}

TEST_F(Watchdog, ANewNavigationVoidsTheRunningWatchdog) {
  ::testing::internal::CaptureStderr();
  load(hosted);
  pass(30s);
  // Each started hosted load begins a new watch generation. The first watch wakes at 45 s, finds
  // its generation stale and does nothing. The second expires 45 s after it began.
  load(hosted + "worlds/2");  // a full page navigation inside the hosted origin
  pass(30s);                  // the first watchdog wakes void
  EXPECT_EQ(shell.watchdog->slow_attempts, 0U);
  pass(15s);  // the second one's 45 s are up
  EXPECT_EQ(shell.watchdog->slow_attempts, 1U);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), line(1));
}

TEST_F(Watchdog, OtherWindowsNeverTouchTheWatchdog) {
  // Loads in popup or print windows leave the generation, the running count and the loaded flag
  // untouched. So does a finished load of the start page.
  const auto generation = shell.watchdog->load_generation.load();
  for (const std::string label : {"popup-0", "print-1"}) {
    load(hosted, PageLoadEvent::kStarted, label);
    load(hosted, PageLoadEvent::kFinished, label);
  }
  EXPECT_EQ(shell.watchdog->load_generation, generation);
  EXPECT_EQ(shell.watchdog->running, 0);
  EXPECT_FALSE(shell.watchdog->hosted_app_loaded);
  // A finished start page changes nothing either.
  load("qel-shell://localhost/index.html", PageLoadEvent::kFinished);
  EXPECT_EQ(shell.watchdog->load_generation, generation);
}

TEST_F(Watchdog, ADeniedNavigationDoesNotAdvanceTheGeneration) {
  const auto generation = shell.watchdog->load_generation.load();
  // A refused navigation starts no load, so the generation stays the same.
  EXPECT_FALSE(
      shell.backend->host->decide_navigation(*shell.window("main"), "https://example.com/"));
  EXPECT_EQ(shell.watchdog->load_generation, generation);
}

TEST_F(Watchdog, WithTheMainWindowGoneTheExpiryIsStillCountedButNavigatesNothing) {
  ::testing::internal::CaptureStderr();
  load(hosted);
  const auto main = shell.window("main");
  // Once main is destroyed, the expiry is still logged and counted, but the journal size shows no
  // navigation was made.
  shell.backend->host->window_destroyed(*main);
  const auto journal_size = shell.backend->journal.size();
  pass(45s);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), line(1));
  EXPECT_EQ(shell.watchdog->slow_attempts, 1U);
  EXPECT_EQ(shell.backend->journal.size(), journal_size);
}

}  // namespace
