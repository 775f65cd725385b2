// A row cache used by the hosted page through the shell: a transaction the page leaves open
// when its document goes away is rolled back, so the next page's writes are not swallowed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "runtime/bridge/json_answer.hpp"
#include "tests/support/test_shell.hpp"

namespace qel::testing {
namespace {

using nlohmann::json;

class PageReload : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ =
        std::filesystem::temp_directory_path() / ("qel-page-reload-" + std::to_string(::getpid()));
    std::filesystem::create_directories(data_);
    ::setenv("XDG_DATA_HOME", data_.c_str(), 1);
    ASSERT_TRUE(shell_.start());
    page_ = "https://" + shell_.app->config().origins.hosted_host;
  }
  void TearDown() override { std::filesystem::remove_all(data_); }

  // Calls as the hosted page in the main window; waits for the answer posted back.
  runtime::Result<json> invoke(const std::string& operation, json args) {
    std::promise<runtime::Result<json>> answered;
    auto answer = answered.get_future();
    shell_.backend->host->invoke(
        {operation, std::move(args), shell_.app->window("main"), page_},
        [&](runtime::Result<json> r) { answered.set_value(std::move(r)); });
    while (answer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
      shell_.backend->run_posted();
    }
    return answer.get();
  }
  runtime::Result<json> execute(const std::string& query) {
    return invoke("sql:execute", {{"db", kDb}, {"query", query}, {"values", json::array()}});
  }
  // The rows as the page reads them (the answer's JSON text, parsed).
  json select(const std::string& query) {
    auto rows = invoke("sql:select", {{"db", kDb}, {"query", query}, {"values", json::array()}});
    EXPECT_TRUE(rows) << rows.error();
    return rows ? runtime::bridge::answer_value(*rows) : json();
  }

  static constexpr const char* kDb = "sqlite:rows.sqlite";
  std::filesystem::path data_;
  TestShell shell_;
  std::string page_;
};

TEST_F(PageReload, OnlyACommittedNavigationRollsBackTheTransactionOfItsWindowsDocument) {
  ASSERT_TRUE(invoke("open_row_cache", {{"db", kDb}}));
  ASSERT_TRUE(execute("CREATE TABLE t(v)"));
  ASSERT_TRUE(execute("BEGIN"));
  ASSERT_TRUE(execute("INSERT INTO t VALUES (1)"));
  auto& main = *shell_.app->window("main");

  // A navigation that never replaces the document (a 204 answer, window.stop()) leaves the
  // page's transaction whole.
  shell_.backend->host->page_load(main, page_, runtime::PageLoadEvent::kStarted);
  ASSERT_TRUE(execute("INSERT INTO t VALUES (2)"));
  ASSERT_TRUE(execute("COMMIT"));
  ASSERT_TRUE(execute("BEGIN"));
  ASSERT_TRUE(execute("INSERT INTO t VALUES (3)"));

  // The page reloads before it commits.
  shell_.backend->host->page_load(main, page_, runtime::PageLoadEvent::kStarted);
  shell_.backend->host->page_load(main, page_, runtime::PageLoadEvent::kCommitted);
  ASSERT_TRUE(execute("INSERT INTO t VALUES (4)"));
  EXPECT_EQ(select("SELECT v FROM t ORDER BY v"), json::parse("[{\"v\":1},{\"v\":2},{\"v\":4}]"));
  // The last write is committed: reopening the cache closes the old connection.
  ASSERT_TRUE(invoke("open_row_cache", {{"db", kDb}}));
  EXPECT_EQ(select("SELECT v FROM t ORDER BY v"), json::parse("[{\"v\":1},{\"v\":2},{\"v\":4}]"));
}

TEST_F(PageReload, APageWhoseProcessEndedLeavesNoTransactionOpen) {
  ASSERT_TRUE(invoke("open_row_cache", {{"db", kDb}}));
  ASSERT_TRUE(execute("CREATE TABLE t(v)"));
  ASSERT_TRUE(execute("BEGIN"));
  ASSERT_TRUE(execute("INSERT INTO t VALUES (1)"));
  ::testing::internal::CaptureStderr();
  shell_.backend->host->window_event(*shell_.app->window("main"),
                                     {runtime::WindowEventKind::kRendererGone, "crashed"});
  (void)::testing::internal::GetCapturedStderr();
  // The reloaded page writes outside any transaction, and its write is kept.
  ASSERT_TRUE(execute("INSERT INTO t VALUES (2)"));
  ASSERT_TRUE(invoke("open_row_cache", {{"db", kDb}}));
  EXPECT_EQ(select("SELECT v FROM t ORDER BY v"), json::parse("[{\"v\":2}]"));
}

}  // namespace
}  // namespace qel::testing
