// The page channel on fake windows: each document gets exactly its own answers and events, and
// nothing of a document outlives it, however it ends; then the same through the application,
// as a backend drives it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/base/page_calls.hpp"
#include "runtime/bridge/page_channels.hpp"
#include "tests/support/test_shell.hpp"

namespace {

using nlohmann::json;
using qel::runtime::bridge::Call;
using qel::runtime::bridge::PageChannels;
using qel::testing::FakeWindow;

constexpr const char* kPage = "https://qel.test";

// What reached a window's page.
struct Delivery {
  std::string window;
  std::string event;
  json payload;
  std::string origin;
  bool operator==(const Delivery&) const = default;
};

class Channels : public ::testing::Test {
 protected:
  std::shared_ptr<FakeWindow> window(const std::string& label) {
    qel::runtime::WindowSpec spec;
    spec.config.label = label;
    auto made = std::make_shared<FakeWindow>(
        spec, screen, journal,
        [this](const std::string& to, const std::string& text, const std::string& origin) {
          const auto event = json::parse(text);
          delivered.push_back({to, event["event"], event["payload"], origin});
        });
    channels.opened(made);
    return made;
  }
  // A call of the window's current document, as the bridge stamps it on arrival.
  Call call(const std::shared_ptr<FakeWindow>& from, bool reply_reaches_only_the_caller = true) {
    Call made{"event:listen", json::object(), from, kPage};
    made.document = channels.documents().current(from->label());
    made.reply_reaches_only_the_caller = reply_reaches_only_the_caller;
    return made;
  }

  std::shared_ptr<qel::testing::FakeScreen> screen = std::make_shared<qel::testing::FakeScreen>();
  std::vector<std::string> journal;
  std::vector<Delivery> delivered;
  PageChannels channels;
};

TEST_F(Channels, AnEventReachesOnlyTheDocumentsThatListenWithTheirOrigin) {
  const auto main = window("main");
  // Open, but its document does not listen.
  [[maybe_unused]] const auto print = window("print-0");
  channels.listen(call(main), "ping");
  channels.emit("ping", R"({"n":1})");
  channels.emit("other", "1");
  channels.emit_to("print-0", "ping", "2");
  channels.emit_to("main", "ping", "not json");
  EXPECT_EQ(delivered, (std::vector<Delivery>{{"main", "ping", {{"n", 1}}, kPage},
                                              {"main", "ping", nullptr, kPage}}));
  // Unlistening is the document's own too.
  channels.unlisten(call(main), "ping");
  channels.emit("ping", "3");
  EXPECT_EQ(delivered.size(), 2U);
  EXPECT_FALSE(channels.listens("main", "ping"));
}

// However the document ends, its listening, its calls and its number end with it, and only
// the window's next document starts afresh.
TEST_F(Channels, NothingOfADocumentOutlivesIt) {
  struct Ending {
    const char* name;
    void (*end)(PageChannels&, const std::string& window);
  };
  const std::vector<Ending> endings{
      {"a committed navigation or a dead renderer",
       [](PageChannels& c, const std::string& w) { c.document_replaced(w); }},
      {"the window's end", [](PageChannels& c, const std::string& w) { c.closed(w); }},
  };
  std::vector<std::string> ended;
  channels.documents().on_end([&ended](std::string_view w) { ended.emplace_back(w); });
  for (const auto& ending : endings) {
    SCOPED_TRACE(ending.name);
    delivered.clear();
    ended.clear();
    const auto main = window("main");
    const auto other = window("print-0");

    const Call first = call(main);
    channels.listen(first, "ping");
    channels.listen(call(other), "ping");
    // A wire that reaches only the caller hears "went away" once; one that would reach the
    // next document hears nothing at all.
    std::vector<qel::runtime::Result<json>> told;
    std::vector<qel::runtime::Result<json>> posted;
    auto answer_told = channels.track(first, [&](auto r) { told.push_back(std::move(r)); });
    auto answer_posted =
        channels.track(call(main, false), [&](auto r) { posted.push_back(std::move(r)); });
    auto other_answer = channels.track(call(other), [&](auto r) { told.push_back(std::move(r)); });

    ending.end(channels, "main");
    EXPECT_EQ(ended, (std::vector<std::string>{"main"}));
    ASSERT_EQ(told.size(), 1U);
    EXPECT_EQ(told[0].error(), qel::runtime::kDocumentGone);
    answer_told(json(1));
    answer_posted(json(2));
    EXPECT_EQ(told.size(), 1U);
    EXPECT_TRUE(posted.empty());
    EXPECT_FALSE(channels.documents().alive(first.document));

    // The other window's document keeps what it has.
    other_answer(json(3));
    ASSERT_EQ(told.size(), 2U);
    EXPECT_EQ(*told[1], json(3));
    channels.emit("ping", "4");
    EXPECT_EQ(delivered, (std::vector<Delivery>{{"print-0", "ping", 4, kPage}}));

    // A call the ended document sent before it ended, arriving now, changes nothing and is
    // let go at once; the next document hears only what it asks for.
    channels.listen(first, "ping");
    (void)channels.track(first, [&](auto r) { told.push_back(std::move(r)); });
    ASSERT_EQ(told.size(), 3U);
    EXPECT_EQ(told[2].error(), qel::runtime::kDocumentGone);
    channels.emit_to("main", "ping", "5");
    EXPECT_EQ(delivered.size(), 1U);
    channels.closed("print-0");
    channels.closed("main");
  }
}

TEST_F(Channels, ADocumentsOwnEventsStopWhenItIsReplaced) {
  const auto main = window("main");
  const Call first = call(main);
  channels.listen(first, "qel://download-progress");
  channels.emit_to_document("main", first.document, "qel://download-progress", "1");
  channels.document_replaced("main");
  channels.listen(call(main), "qel://download-progress");
  // The next document listens for the same event, but the download was the first one's.
  channels.emit_to_document("main", first.document, "qel://download-progress", "2");
  EXPECT_EQ(delivered, (std::vector<Delivery>{{"main", "qel://download-progress", 1, kPage}}));
}

TEST_F(Channels, ACallIsAnsweredOnce) {
  const auto main = window("main");
  std::vector<qel::runtime::Result<json>> told;
  auto answer = channels.track(call(main), [&](auto r) { told.push_back(std::move(r)); });
  answer(json("first"));
  answer(json("second"));
  channels.document_replaced("main");
  ASSERT_EQ(told.size(), 1U);
  EXPECT_EQ(*told[0], json("first"));
}

// The same rules through the application: the bridge's listen operation, the access control,
// and the backend's reports of commits, dead renderers and loads that replace nothing.
TEST(ChannelsInTheApplication, EventsBelongToTheDocumentThatListened) {
  using qel::runtime::PageLoadEvent;
  using qel::runtime::WindowEventKind;
  qel::testing::TestShell shell;
  ASSERT_TRUE(shell.start());
  const std::string page = "https://" + shell.app->config().origins.hosted_host;
  const auto main = shell.window("main");
  ASSERT_NE(main, nullptr);
  const auto invoke = [&](const std::string& label, const std::string& origin,
                          const std::string& operation) {
    auto from = shell.window(label);
    if (from == nullptr) {
      qel::runtime::WindowSpec spec;
      spec.config.label = label;
      from = std::make_shared<FakeWindow>(spec, shell.backend->screen, shell.backend->journal);
    }
    qel::runtime::Result<json> answer = qel::runtime::fail("no answer");
    shell.backend->host->invoke({operation, {{"event", "ping"}}, from, origin},
                                [&](qel::runtime::Result<json> r) { answer = std::move(r); });
    return answer;
  };
  const auto pings = [&] {
    shell.backend->page_events.clear();
    shell.backend->page_event_origins.clear();
    shell.app->emit("ping", "7");
    shell.backend->run_posted();
    return shell.backend->page_events.size();
  };
  auto& channels = shell.app->bridge()->channels();

  // Only a granted window's document with a granted origin listens; an opaque one never.
  ASSERT_TRUE(invoke("main", page, "event:listen"));
  EXPECT_FALSE(invoke("popup-0", page, "event:listen"));
  EXPECT_FALSE(invoke("main", "null", "event:listen"));
  EXPECT_EQ(pings(), 1U);
  EXPECT_EQ(shell.backend->page_events[0], (std::pair<std::string, std::string>{"main:ping", "7"}));
  EXPECT_EQ(shell.backend->page_event_origins[0], page);
  ASSERT_TRUE(invoke("main", page, "event:unlisten"));
  EXPECT_EQ(pings(), 0U);

  // The window's next document, or the one its renderer comes back with, hears nothing until
  // it asks itself.
  for (const auto end : {0, 1}) {
    ASSERT_TRUE(invoke("main", page, "event:listen"));
    ASSERT_TRUE(channels.listens("main", "ping"));
    if (end == 0) {
      shell.backend->host->page_load(*main, page + "/next", PageLoadEvent::kCommitted);
    } else {
      shell.backend->host->window_event(*main, {WindowEventKind::kRendererGone});
    }
    EXPECT_EQ(pings(), 0U) << end;
  }
  // Nor does a load that has not replaced the document drop anything.
  ASSERT_TRUE(invoke("main", page, "event:listen"));
  shell.backend->host->page_load(*main, page + "/later", PageLoadEvent::kStarted);
  shell.backend->host->page_load(*main, page + "/file.csv", PageLoadEvent::kDownloaded);
  EXPECT_EQ(pings(), 1U);
}

}  // namespace
