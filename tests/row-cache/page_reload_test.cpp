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
    page_ = "https://" + shell_.app->config().origins.hosted_host + "/";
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

  static constexpr const char* kDb = "sqlite:rows.sqlite";
  std::filesystem::path data_;
  TestShell shell_;
  std::string page_;
};

TEST_F(PageReload, ATransactionLeftOpenByThePageIsRolledBackWhenTheMainWindowLoadsAgain) {
  ASSERT_TRUE(invoke("open_row_cache", {{"db", kDb}}));
  ASSERT_TRUE(execute("CREATE TABLE t(v)"));
  ASSERT_TRUE(execute("BEGIN"));
  ASSERT_TRUE(execute("INSERT INTO t VALUES (1)"));

  // The page reloads before it commits.
  shell_.backend->host->page_load(*shell_.app->window("main"), page_,
                                  runtime::PageLoadEvent::kStarted);
  ASSERT_TRUE(execute("INSERT INTO t VALUES (2)"));
  const auto rows =
      invoke("sql:select", {{"db", kDb}, {"query", "SELECT v FROM t"}, {"values", json::array()}});
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(*rows, json::array({{{"v", 2}}}));
  // The second write is committed: reopening the cache closes the old connection.
  ASSERT_TRUE(invoke("open_row_cache", {{"db", kDb}}));
  EXPECT_EQ(
      *invoke("sql:select", {{"db", kDb}, {"query", "SELECT v FROM t"}, {"values", json::array()}}),
      json::array({{{"v", 2}}}));
}

}  // namespace
}  // namespace qel::testing
