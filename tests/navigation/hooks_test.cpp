/*
 * Drives the shell's navigation and new-window hooks through a test shell with a fake backend. It
 * checks which windows may show which addresses, what goes to the system opener, how popups and
 * print windows are labelled and placed, and how requests the user did not make are held back. The
 * fixture starts the shell on one 1920x1080 monitor at scale 1, and the geometry tests depend on
 * that. Opened windows take labels from one shared counter across popups and print windows.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "runtime/url/url.hpp"
#include "src/lib/navigation_hooks.hpp"
#include "src/lib/popup_allowance.hpp"
#include "tests/support/test_shell.hpp"

namespace {

using qel::runtime::LogicalPosition;
using qel::runtime::LogicalSize;
using qel::runtime::Monitor;
using qel::testing::FakeWindow;
using qel::testing::TestShell;

class NavigationHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before start, so every expected position below is worked out against this monitor.
    shell.backend->screen->monitor = Monitor{{0, 0}, {1920, 1080}, 1.0};
    ASSERT_TRUE(shell.start());
    // The hosted origin has no trailing slash, so the tests append "/" or a path.
    hosted = shell.app->config().origins.hosted_origin();
  }

  // When no window has this label, it builds an unregistered fake window with that label. The
  // decision then rests on the label alone, for example "print-3" or "popup-0".
  bool navigate(const std::string& label, const std::string& url) {
    auto window = shell.window(label);
    if (window == nullptr) {
      qel::runtime::WindowSpec spec;
      spec.config.label = label;
      window = std::make_shared<FakeWindow>(spec, shell.backend->screen, shell.backend->journal);
    }
    return shell.backend->host->decide_navigation(*window, url);
  }

  // Calls the main window's new-window hook with main as opener. The response is a variant, and
  // only a window result counts as opened. A refusal, or an address handed to the system, gives
  // nullptr.
  std::shared_ptr<qel::runtime::Window> open_window(
      const std::string& url,
      qel::runtime::RequestSource source = qel::runtime::RequestSource::kTopDocument,
      bool user_activated = true) {
    const auto main = shell.window("main");
    auto response = main->spec().new_window_hook({url, main, source, user_activated});
    auto* window = std::get_if<std::shared_ptr<qel::runtime::Window>>(&response);
    return window != nullptr ? *window : nullptr;
  }

  TestShell shell;
  std::string hosted;
};

// allowed is decide_navigation's result. handed_to_system says whether the opener received the
// address.
struct Rule {
  std::string url;
  bool allowed;
  bool handed_to_system;
};

TEST_F(NavigationHooks, MainAndPrintWindowsShowOnlyTheShellAndTheHostedApplication) {
  const std::vector<Rule> rules{
      {hosted + "/", true, false},
      {hosted + "/worlds/7", true, false},
      {"qel-shell://localhost/index.html", true, false},
      {"about:blank", true, false},
      {"blob:" + hosted + "/0f3c", true, false},
      {hosted + "/site/pricing", false, true},
      {hosted + "/c/general", false, true},
      {hosted + ":8443/", false, true},
      {"https://example.com/", false, true},
      {"http://example.com/", false, true},
      {"mailto:team@example.com", false, true},
      {"tel:+4930123456", false, true},
      {"blob:https://example.com/0f3c", false, false},
      {"file:///etc/passwd", false, false},
      {"data:text/html,hi", false, false},
      {"about:srcdoc", false, false},
      {"not a url", false, false},
  };
  // Main and print windows share one rule table.
  for (const std::string label : {"main", "print-3"}) {
    for (const auto& rule : rules) {
      // The opener's list is read before and after, so each rule sees only its own hand-off.
      const auto before = shell.opener->opened().size();
      EXPECT_EQ(navigate(label, rule.url), rule.allowed) << label << " " << rule.url;
      const auto opened = shell.opener->opened();
      if (rule.handed_to_system) {
        ASSERT_EQ(opened.size(), before + 1) << label << " " << rule.url;
        // The opener gets the parsed address's href, its normal form, not the raw text.
        EXPECT_EQ(opened.back(), std::string(qel::url::parse(rule.url)->href()));
      } else {
        EXPECT_EQ(opened.size(), before) << label << " " << rule.url;
      }
    }
  }
}

// A sign-in popup refuses the hosted origin and the shell without handing them on. http and mailto
// still go to the system.
TEST_F(NavigationHooks, SignInPopupsShowOnlyBlankAndHttpsPagesAwayFromTheShell) {
  const std::vector<Rule> rules{
      {"about:blank", true, false},
      {"https://appleid.apple.com/auth/authorize", true, false},
      {"https://example.com/after-sign-in", true, false},
      {hosted + "/", false, false},
      {"qel-shell://localhost/index.html", false, false},
      {"http://example.com/", false, true},
      {"mailto:help@example.com", false, true},
      {"about:blank#x", false, false},
      {"file:///tmp/x", false, false},
  };
  for (const auto& rule : rules) {
    const auto before = shell.opener->opened().size();
    EXPECT_EQ(navigate("popup-0", rule.url), rule.allowed) << rule.url;
    EXPECT_EQ(shell.opener->opened().size(), before + (rule.handed_to_system ? 1 : 0)) << rule.url;
  }
}

TEST_F(NavigationHooks, NewWindowsAreSignInPopupsPrintWindowsOrNothing) {
  // This is the first window opened, so the counter gives "popup-0".
  const auto popup = open_window("https://appleid.apple.com/auth/authorize?client_id=x");
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(popup->label(), "popup-0");
  // Every new window starts at about:blank with main as its related window. Its title is the
  // address's host name.
  const auto& spec = shell.window("popup-0")->spec();
  EXPECT_EQ(spec.config.title, "appleid.apple.com");
  EXPECT_EQ(spec.url, "about:blank");
  EXPECT_EQ(spec.related, shell.window("main"));
  EXPECT_TRUE(spec.config.decorations);

  // The title is the host name alone, whatever port the address names.
  ASSERT_NE(open_window("https://idmsa.apple.com:8443/signin"), nullptr);
  EXPECT_EQ(shell.window("popup-1")->spec().config.title, "idmsa.apple.com");
  // The counter is shared, so the print window after two popups is "print-2". Its title is fixed,
  // not taken from the address.
  const auto print = open_window(hosted + "/print/invoice/12");
  ASSERT_NE(print, nullptr);
  EXPECT_EQ(print->label(), "print-2");
  EXPECT_EQ(shell.window("print-2")->spec().config.title, "qel");
  EXPECT_EQ(shell.window("print-2")->spec().url, "about:blank");

  // Refused, or handed to the system: nothing opens.
  const std::vector<std::string> refused{hosted + "/print",
                                         hosted + "/printer",
                                         hosted + "/",
                                         "about:blank",
                                         "file:///tmp/x",
                                         "http://appleid.apple.com/auth",
                                         "https://example.com/print/x"};
  for (const auto& url : refused) {
    EXPECT_EQ(open_window(url), nullptr) << url;
  }
  EXPECT_EQ(shell.opener->opened(), (std::vector<std::string>{"http://appleid.apple.com/auth",
                                                              "https://example.com/print/x"}));
  // Count: main, popup-0, popup-1 and print-2.
  EXPECT_EQ(shell.backend->windows.size(), 4U);  // main, two popups, one print window
}

TEST_F(NavigationHooks, WhatTheUserDidNotAskForIsHeldAsAPopUpBlockerHoldsIt) {
  using qel::runtime::RequestSource;
  const std::string print = hosted + "/print/summary";
  const std::string sign_in = "https://appleid.apple.com/auth";
  const std::string browser = "https://example.com/away";
  const std::string mail = "mailto:someone@example.com";
  ::testing::internal::CaptureStderr();

  // A frame inside the page gets nothing without the user, and hands nothing on.
  for (const auto& url : {print, sign_in, browser, mail}) {
    // Without a user action, an embed request opens nothing and hands nothing on, not even mailto.
    EXPECT_EQ(open_window(url, RequestSource::kEmbed, false), nullptr) << url;
  }
  EXPECT_TRUE(shell.opener->opened().empty());
  EXPECT_EQ(shell.backend->windows.size(), 1U);
  // With the user, a frame's request is the page's own.
  const auto clicked = open_window(print, RequestSource::kEmbed, true);
  ASSERT_NE(clicked, nullptr);

  // The window's own document (or a document the engine does not name) opens one window
  // without the user, however many it asks for, and nothing else while that one is open.
  std::vector<int> opened;
  // Both sources draw on main's single allowance. The top document spends it on the first of its
  // 60 tries. The unknown source then gets nothing, because that window is still open.
  for (const auto source : {RequestSource::kTopDocument, RequestSource::kUnknown}) {
    opened.push_back(0);
    for (int k = 0; k < 60; ++k) {
      opened.back() += open_window(print, source, false) != nullptr ? 1 : 0;
    }
  }
  EXPECT_EQ(opened, (std::vector<int>{1, 0}));
  EXPECT_EQ(shell.backend->windows.size(), 3U);  // main, the clicked one, one without a click
  // An external address is refused, not handed on, while the allowance is spent.
  EXPECT_EQ(open_window(browser, RequestSource::kTopDocument, false), nullptr);
  EXPECT_TRUE(shell.opener->opened().empty());
  // What the user asks for is never held back.
  EXPECT_NE(open_window(sign_in, RequestSource::kTopDocument, true), nullptr);
  EXPECT_EQ(open_window(browser, RequestSource::kTopDocument, true), nullptr);
  EXPECT_EQ(shell.opener->opened(), (std::vector<std::string>{browser}));

  // Each refusal is one line that names the origin, never the whole address.
  const auto said = ::testing::internal::GetCapturedStderr();
  // The log names only the origin, "mailto:" for a mailto address, so the path "summary" must
  // never appear.
  EXPECT_NE(said.find("window `main`: a new window for mailto: was refused: the user did not "
                      "ask for it\n"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("window `main`: a new window for " + hosted +
                      " was refused: the user did not ask for it\n"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find("summary"), std::string::npos) << said;
}

// Tests the allowance alone, with a clock lambda that captures now by reference, so advancing now
// moves the clock.
TEST(PopupAllowance, OneRequestWithoutTheUserAtATime) {
  auto now = std::chrono::steady_clock::time_point{};
  qel::app::PopupAllowance allowance([&now] { return now; });
  qel::runtime::WindowSpec spec;
  spec.config.label = "print-0";
  auto screen = std::make_shared<qel::testing::FakeScreen>();
  std::vector<std::string> journal;
  auto window = std::make_shared<FakeWindow>(spec, screen, journal);

  // Each label has its own allowance, and a spent one stays spent while the window it opened is
  // open, however much time passes.
  EXPECT_TRUE(allowance.available("main"));
  allowance.spend("main", window);
  EXPECT_FALSE(allowance.available("main"));
  EXPECT_TRUE(allowance.available("print-0")) << "each window has its own";
  now += std::chrono::minutes(5);
  EXPECT_FALSE(allowance.available("main")) << "the window it opened is still open";
  ASSERT_TRUE(window->close());
  EXPECT_TRUE(allowance.available("main"));

  // An address handed on counts for a moment; a gone window counts like a closed one.
  allowance.spend("main", nullptr);
  EXPECT_FALSE(allowance.available("main"));
  now += qel::app::PopupAllowance::kSpacing - std::chrono::milliseconds(1);
  EXPECT_FALSE(allowance.available("main"));
  now += std::chrono::milliseconds(1);
  EXPECT_TRUE(allowance.available("main"));
  // The temporary window has no other owner. One kSpacing later the allowance is free again.
  allowance.spend("main", std::make_shared<FakeWindow>(spec, screen, journal));
  now += qel::app::PopupAllowance::kSpacing;
  EXPECT_TRUE(allowance.available("main"));
}

TEST_F(NavigationHooks, PopupGeometryStaysOnTheMainWindowsMonitor) {
  struct Case {
    qel::runtime::WindowFeatures features;
    std::optional<LogicalPosition> expected;
  };
  // Each position is clamped so the asked size fits on the 1920x1080 monitor. For example, x 1800
  // with width 500 becomes 1920 - 500 = 1420. A size wider or taller than the monitor pins that
  // axis to 0. With no size the position is kept as asked, and with no position none is set.
  const Case cases[] = {
      {{LogicalSize{500, 600}, LogicalPosition{-200, 50}}, LogicalPosition{0, 50}},
      {{LogicalSize{500, 600}, LogicalPosition{1800, 50}}, LogicalPosition{1420, 50}},
      {{LogicalSize{2000, 600}, LogicalPosition{300, 50}}, LogicalPosition{0, 50}},
      {{LogicalSize{500, 1200}, LogicalPosition{300, 700}}, LogicalPosition{300, 0}},
      {{std::nullopt, LogicalPosition{-200, 50}}, LogicalPosition{-200, 50}},  // no size: as asked
      {{LogicalSize{500, 600}, std::nullopt}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Each case opens a fresh popup, so earlier cases do not affect it.
    const auto popup = open_window("https://appleid.apple.com/auth");
    ASSERT_NE(popup, nullptr);
    auto window = shell.window(popup->label());
    window->spec().on_features(*window, c.features);
    EXPECT_EQ(window->position(), c.expected) << popup->label();
    // When a size is asked, the window takes it unchanged; only the position is clamped.
    if (c.features.size) {
      EXPECT_EQ(*window->inner_size(), *c.features.size);
    }
  }
}

TEST(PopupPosition, ClampsOnScaledAndOffsetMonitors) {
  // A second monitor right of the first, at scale 2: 2560x1440 physical is 1280x720 logical.
  const Monitor right{{3840, 0}, {2560, 1440}, 2.0};
  // A position left of the monitor moves to its left edge, (1920, 0).
  EXPECT_EQ(qel::app::clamp_popup_position({0, 0}, {400, 300}, right), (LogicalPosition{1920, 0}));
  // The position is capped at 1920 + 1280 - 400 = 2800 and 720 - 300 = 420.
  EXPECT_EQ(qel::app::clamp_popup_position({3000, 500}, {400, 300}, right),
            (LogicalPosition{2800, 420}));
}

TEST_F(NavigationHooks, PrintWindowsAre900By1000AndCentred) {
  const auto print = open_window(hosted + "/print/");
  ASSERT_NE(print, nullptr);
  auto window = shell.window(print->label());
  // The features asked for are ignored: a print window is always 900x1000, centred as (1920 - 900)
  // / 2 = 510 and (1080 - 1000) / 2 = 40.
  window->spec().on_features(*window, {LogicalSize{300, 200}, LogicalPosition{5, 5}});
  EXPECT_EQ(*window->inner_size(), (LogicalSize{900, 1000}));
  EXPECT_EQ(window->position(), (LogicalPosition{510, 40}));
}

TEST_F(NavigationHooks, AWindowThatCannotBeBuiltIsReportedAndRefused) {
  // Set again before the second request, because the test expects both attempts to fail, each with
  // its own log line.
  shell.backend->fail_create = "no more windows";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(open_window("https://appleid.apple.com/auth"), nullptr);
  shell.backend->fail_create = "no more windows";
  EXPECT_EQ(open_window(hosted + "/print/x"), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "sign-in popup window failed: no more windows\nprint window failed: no more windows\n");
}

}  // namespace
