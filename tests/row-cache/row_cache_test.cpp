// open_row_cache: validation of the connection string, and the caches it opens on real files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "runtime/sql/errors.hpp"
#include "src/row_cache/row_cache.hpp"
#include "tests/row-cache/support.hpp"

namespace qel::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using app::row_cache::is_valid_connection_string;
using app::row_cache::kInvalidUrl;

TEST(RowCacheValidation, AcceptsExactlySqlitePrefixCacheNameAndSqliteSuffix) {
  struct Case {
    std::string db;
    bool valid;
  };
  // The cases accept only lowercase "sqlite:", then a non-empty name of ASCII letters, digits, '-'
  // or '_', then lowercase ".sqlite". They reject dots, slashes, spaces, query text, non-ASCII
  // bytes and any other letter case. The NUL case passes its length, 17, because a bare literal
  // would end at the NUL.
  const Case cases[] = {
      {"sqlite:rows.sqlite", true},
      {"sqlite:a.sqlite", true},  // 15 characters, the shortest valid string
      {"sqlite:Row_Cache-2.sqlite", true},
      {"sqlite:-.sqlite", true},
      {"sqlite:_.sqlite", true},
      {"sqlite:.sqlite", false},  // empty cache name
      {"sqlite:sqlite", false},   // the prefix and the suffix would overlap
      {"sqlite:.sqlit", false},
      {"sqlite:", false},
      {"sqlite", false},
      {"", false},
      {"sqlite:my cache.sqlite", false},
      {"sqlite:../rows.sqlite", false},
      {"sqlite:rows.old.sqlite", false},
      {"sqlite:a/b.sqlite", false},
      {"sqlite:a\\b.sqlite", false},
      {"sqlite:/etc/rows.sqlite", false},
      {"sqlite:caf\xC3\xA9.sqlite", false},
      {"sqlite:caf\xE9.sqlite", false},  // not UTF-8 at all
      {std::string("sqlite:a\0b.sqlite", 17), false},
      {"SQLITE:rows.sqlite", false},
      {"Sqlite:rows.sqlite", false},
      {"sqlite:rows.SQLITE", false},
      {"sqlite:rows", false},
      {"sqlite:rows.sqlite?mode=ro", false},
      {"sqlite:rows.sqlite ", false},
      {" sqlite:rows.sqlite", false},
      {"sqlite://rows.sqlite", false},
      {"file:rows.sqlite", false},
  };
  // Streaming c.db names the case that failed.
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_connection_string(c.db), c.valid) << c.db;
  }
}

using RowCacheTest = SqlTest;

// On success open_row_cache answers with the string it was given. The cache pool has one
// connection, no idle or age limit, and a 30 s wait, and its first connection is opened at once.
// The service's execute and select reach that pool through the same string.
TEST_F(RowCacheTest, OpensTheCacheFileAndTheServiceReachesItThroughTheString) {
  ASSERT_EQ(open_row_cache("sqlite:rows.sqlite"), "sqlite:rows.sqlite");
  EXPECT_TRUE(std::filesystem::is_regular_file(data_dir() / "rows.sqlite"));

  const auto pool = pool_of("sqlite:rows.sqlite");
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->options().max_connections, 1u);
  EXPECT_EQ(pool->options().idle_timeout, std::nullopt);
  EXPECT_EQ(pool->options().max_lifetime, std::nullopt);
  EXPECT_EQ(pool->options().acquire_timeout, 30s);
  EXPECT_EQ(pool->open_connections(), 1u) << "the first connection is opened at once";

  ASSERT_TRUE(execute("sqlite:rows.sqlite", "CREATE TABLE t(k TEXT PRIMARY KEY, v)"));
  ASSERT_TRUE(execute("sqlite:rows.sqlite", "INSERT INTO t VALUES (?, ?)", json::array({"a", 1})));
  EXPECT_EQ(select("sqlite:rows.sqlite", "SELECT k, v FROM t"),
            json::array({{{"k", "a"}, {"v", 1}}}));
  // Reading 1 shows the cache's connection has foreign-key enforcement on.
  EXPECT_EQ(select("sqlite:rows.sqlite", "PRAGMA foreign_keys"),
            json::array({{{"foreign_keys", 1}}}));
}

// Opening again puts in a new pool and closes the old one, which then refuses with kPoolClosed.
// The rows live in the file, so the sum is 1 + 2 = 3.
TEST_F(RowCacheTest, ReopeningClosesTheFirstPoolAndKeepsTheData) {
  ASSERT_TRUE(open_row_cache("sqlite:rows.sqlite"));
  ASSERT_TRUE(execute("sqlite:rows.sqlite", "CREATE TABLE t(v); INSERT INTO t VALUES (1), (2);"));
  const auto first = pool_of("sqlite:rows.sqlite");

  ASSERT_EQ(open_row_cache("sqlite:rows.sqlite"), "sqlite:rows.sqlite");
  const auto second = pool_of("sqlite:rows.sqlite");
  EXPECT_NE(second, first);
  EXPECT_EQ(first->open_connections(), 0u);
  EXPECT_EQ(first->acquire().error(), runtime::sql::errors::kPoolClosed);
  EXPECT_EQ(select("sqlite:rows.sqlite", "SELECT sum(v) AS s FROM t"), json::array({{{"s", 3}}}));
}

// The second spelling reuses the file made by the first; no second file is created. Any spelling
// then finds the same pool and the table made earlier, while the answer repeats the spelling
// passed.
TEST_F(RowCacheTest, NamesThatDifferInLetterCaseOnlyAreOneFileAndOneEntry) {
  ASSERT_TRUE(open_row_cache("sqlite:one.sqlite"));
  ASSERT_TRUE(execute("sqlite:one.sqlite", "CREATE TABLE kept(x)"));
  ASSERT_EQ(open_row_cache("sqlite:One.sqlite"), "sqlite:One.sqlite");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data_dir()),
                          std::filesystem::directory_iterator()),
            1);
  EXPECT_TRUE(std::filesystem::is_regular_file(data_dir() / "one.sqlite"));
  EXPECT_EQ(pool_of("sqlite:one.sqlite"), pool_of("sqlite:ONE.sqlite"));
  EXPECT_EQ(select("sqlite:oNe.sqlite", "SELECT name FROM sqlite_schema"),
            json::array({{{"name", "kept"}}}));
}

// The pool made by load has an idle limit. open_row_cache closes it and puts in a cache pool
// without one under the same string, and the data in the file is kept.
TEST_F(RowCacheTest, ReplacesADatabaseTheServiceLoadedUnderTheSameString) {
  ASSERT_TRUE(load("sqlite:rows.sqlite"));
  ASSERT_TRUE(execute("sqlite:rows.sqlite", "CREATE TABLE t(v); INSERT INTO t VALUES ('kept');"));
  const auto loaded = pool_of("sqlite:rows.sqlite");
  ASSERT_NE(loaded->options().idle_timeout, std::nullopt);

  ASSERT_TRUE(open_row_cache("sqlite:rows.sqlite"));
  const auto cache = pool_of("sqlite:rows.sqlite");
  EXPECT_NE(cache, loaded);
  EXPECT_EQ(loaded->open_connections(), 0u);
  EXPECT_EQ(cache->options().idle_timeout, std::nullopt);
  EXPECT_EQ(select("sqlite:rows.sqlite", "SELECT v FROM t"), json::array({{{"v", "kept"}}}));
}

// The open file is overwritten with 4096 bytes that are not a database. The failed reopen still
// closes and removes the previous entry, so later calls answer not_loaded.
TEST_F(RowCacheTest, AFileThatIsNotADatabaseFailsAndLeavesNoEntry) {
  ASSERT_TRUE(open_row_cache("sqlite:rows.sqlite"));
  const auto previous = pool_of("sqlite:rows.sqlite");
  { std::ofstream(data_dir() / "rows.sqlite", std::ios::trunc) << std::string(4096, 'x'); }

  auto opened = open_row_cache("sqlite:rows.sqlite");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "sqlite error 26: file is not a database");
  EXPECT_EQ(pool_of("sqlite:rows.sqlite"), nullptr);
  EXPECT_EQ(previous->open_connections(), 0u) << "the previous entry is closed and removed";
  EXPECT_EQ(execute("sqlite:rows.sqlite", "SELECT 1").error(),
            runtime::sql::errors::not_loaded("sqlite:rows.sqlite"));
}

// Invalid strings fail with kInvalidUrl before the data folder is created. A data folder that is a
// regular file fails when the folder is made. With no folder to find, the lookup error comes
// first, whatever the string is.
TEST_F(RowCacheTest, FailuresBeforeTheTableIsTakenTouchNothing) {
  for (const std::string db : {"sqlite:../rows.sqlite", "sqlite:rows", "SQLITE:rows.sqlite"}) {
    auto opened = open_row_cache(db);
    ASSERT_FALSE(opened) << db;
    EXPECT_EQ(opened.error(), kInvalidUrl);
  }
  EXPECT_FALSE(std::filesystem::exists(data_dir())) << "nothing is created for an invalid string";

  const auto file = home_ / "a-file";
  { std::ofstream(file) << "x"; }
  setenv("XDG_DATA_HOME", file.c_str(), 1);
  auto blocked = open_row_cache("sqlite:rows.sqlite");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Not a directory");

  // The folder lookup fails before the string is even looked at.
  auto unresolved =
      without_data_folder([&] { return open_row_cache("not even a connection string"); });
  ASSERT_FALSE(unresolved);
  EXPECT_EQ(
      unresolved.error(),
      "cannot determine the folder of XDG_DATA_HOME: neither it nor HOME is an absolute path");
}

// The product's pool options are used with a 50 ms wait. Holding the only connection makes the
// service's statement time out, and once the lease is given back the same statement runs.
TEST_F(RowCacheTest, AStatementWaitingTooLongForTheOneConnectionFailsWithTheTimeOut) {
  auto pool = app::row_cache::pool_options();
  pool.acquire_timeout = 50ms;  // the product waits 30 s
  ASSERT_TRUE(open_row_cache("sqlite:rows.sqlite", pool));
  auto held = pool_of("sqlite:rows.sqlite")->acquire();
  ASSERT_TRUE(held);

  auto waited = execute("sqlite:rows.sqlite", "SELECT 1");
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error(), runtime::sql::errors::kPoolTimedOut);
  { auto given_back = std::move(*held); }
  EXPECT_TRUE(execute("sqlite:rows.sqlite", "SELECT 1"));
}

}  // namespace
}  // namespace qel::testing
