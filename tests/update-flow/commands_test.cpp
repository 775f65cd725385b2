// update_state and the update-ready event, through the shell's bridge.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/auto_update/update_worker.hpp"
#include "tests/support/test_shell.hpp"

namespace qel::app::testing {
namespace {

TEST(UpdateCommands, UpdateStateAnswersTheStagedVersionOnceAnnounced) {
  qel::testing::TestShell shell;
  ASSERT_TRUE(shell.start());
  EXPECT_EQ(shell.update_workers_started, 1);
  // Calls an operation as the main window's hosted page would, from the hosted origin; answer
  // stays a "no answer" failure unless the callback runs before invoke returns.
  const auto invoke = [&](const std::string& operation, nlohmann::json args) {
    runtime::Result<nlohmann::json> answer = runtime::fail("no answer");
    shell.backend->host->invoke({operation, std::move(args), shell.app->window("main"),
                                 "https://" + shell.app->config().origins.hosted_host},
                                [&](runtime::Result<nlohmann::json> r) { answer = std::move(r); });
    return answer;
  };
  const auto update_state = [&] { return invoke("update_state", nlohmann::json::object()); };
  // The hosted page listens for the announcement.
  ASSERT_TRUE(invoke("event:listen", {{"event", kUpdateReadyEvent}}));
  // Runs posted tasks first so deliveries queued for the main thread reach page_events, then keeps
  // the payloads of the main window's update-ready events.
  const auto ready_events = [&] {
    shell.backend->run_posted();
    std::vector<std::string> payloads;
    for (const auto& [name, payload] : shell.backend->page_events) {
      if (name == "main:" + std::string(kUpdateReadyEvent)) {
        payloads.push_back(payload);
      }
    }
    return payloads;
  };

  ASSERT_TRUE(update_state());
  // With nothing announced, update_state answers JSON null.
  EXPECT_EQ(*update_state(), nullptr);
  EXPECT_TRUE(ready_events().empty());

  announce_update_ready(*shell.app, "1.5.0");
  ASSERT_TRUE(update_state());
  EXPECT_EQ(*update_state(), "1.5.0");
  // Payloads are JSON text, so the version arrives quoted, and it arrives only once.
  EXPECT_EQ(ready_events(), std::vector<std::string>{"\"1.5.0\""});
}

}  // namespace
}  // namespace qel::app::testing
