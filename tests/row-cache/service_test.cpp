// The SQL database service's load, execute, select and close on real files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "runtime/sql/errors.hpp"
#include "runtime/sql/instances.hpp"
#include "tests/row-cache/support.hpp"

namespace qel::testing {
namespace {

using nlohmann::json;
namespace errors = runtime::sql::errors;

using ServiceTest = SqlTest;

TEST_F(ServiceTest, LoadsExecutesSelectsAndClosesADatabaseInTheDataDirectory) {
  ASSERT_EQ(load("sqlite:notes.db"), "sqlite:notes.db");
  EXPECT_TRUE(std::filesystem::is_regular_file(data_dir() / "notes.db"));

  ASSERT_TRUE(execute("sqlite:notes.db", "CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT)"));
  auto inserted = execute("sqlite:notes.db", "INSERT INTO notes(body) VALUES (?)",
                          json::array({"'); DROP TABLE notes; --"}));
  ASSERT_TRUE(inserted) << inserted.error();
  EXPECT_EQ(runtime::sql::to_json(*inserted), (json{{"rowsAffected", 1}, {"lastInsertId", 1}}));
  EXPECT_EQ(select("sqlite:notes.db", "SELECT id, body FROM notes WHERE id = ?", json::array({1})),
            json::array({{{"id", 1}, {"body", "'); DROP TABLE notes; --"}}}));

  // Loading again keeps the open database.
  const auto pool = pool_of("sqlite:notes.db");
  ASSERT_EQ(load("sqlite:notes.db"), "sqlite:notes.db");
  EXPECT_EQ(pool_of("sqlite:notes.db"), pool);

  ASSERT_EQ(close("sqlite:notes.db"), true);
  EXPECT_EQ(pool->open_connections(), 0u);
  for (const auto& answer :
       {execute("sqlite:notes.db", "SELECT 1").error(),
        select("sqlite:notes.db", "SELECT 1").error(), close("sqlite:notes.db").error()}) {
    EXPECT_EQ(answer, errors::not_loaded("sqlite:notes.db"));
  }
  // The data is in the file.
  ASSERT_TRUE(load("sqlite:notes.db"));
  EXPECT_EQ(select("sqlite:notes.db", "SELECT count(*) AS n FROM notes"),
            json::array({{{"n", 1}}}));
}

TEST_F(ServiceTest, AnswersInJsonThroughAReplyForTheBridge) {
  const auto call = [](auto start) {
    auto [callback, future] = runtime::async::callback_future<runtime::Result<json>>();
    start(std::move(callback));
    return future.get();
  };
  using runtime::sql::json_reply;
  using runtime::sql::Rows;
  EXPECT_EQ(call([&](auto reply) {
              service_->load("sqlite:a.db", json_reply<std::string>(std::move(reply)));
            }),
            json("sqlite:a.db"));
  EXPECT_EQ(call([&](auto reply) {
              service_->execute("sqlite:a.db", "CREATE TABLE t(v)", nullptr,
                                json_reply<runtime::sql::ExecuteResult>(std::move(reply)));
            }),
            (json{{"rowsAffected", 0}, {"lastInsertId", 0}}));
  EXPECT_EQ(call([&](auto reply) {
              service_->select("sqlite:a.db", "SELECT ? AS v", json::array({json::array({7})}),
                               json_reply<Rows>(std::move(reply)));
            }),
            json::array({{{"v", json::array({7})}}}));
  EXPECT_EQ(
      call([&](auto reply) { service_->close("sqlite:a.db", json_reply<bool>(std::move(reply))); }),
      json(true));
  const auto error = call([&](auto reply) {
    service_->select("sqlite:a.db", "SELECT 1", nullptr, json_reply<Rows>(std::move(reply)));
  });
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error(), errors::not_loaded("sqlite:a.db"));
}

TEST_F(ServiceTest, CloseWithoutANameClosesEveryDatabase) {
  ASSERT_TRUE(load("sqlite:a.db"));
  ASSERT_TRUE(load("sqlite:b.db"));
  ASSERT_EQ(close(std::nullopt), true);
  EXPECT_EQ(pool_of("sqlite:a.db"), nullptr);
  EXPECT_EQ(pool_of("sqlite:b.db"), nullptr);
}

TEST_F(ServiceTest, LoadRefusesNamesOutsideTheDataDirectoryAndSqlitesSideFiles) {
  for (const std::string& db : std::vector<std::string>{
           "sqlite:../escape.db", "sqlite:/tmp/escape.db", "sqlite:sub/dir.db", "sqlite:..",
           "sqlite:.hidden", "sqlite:", "sqlite::memory:", "sqlite:a.db?mode=ro", "notes.db",
           "SQLITE:notes.db", "sqlite:caf\xC3\xA9.db", "sqlite:rows.sqlite-journal",
           "sqlite:rows.sqlite-wal", "sqlite:rows.sqlite-shm", "sqlite:rows.sqlite-mj01AB3F9C2",
           "sqlite:" + std::string(256, 'a')}) {
    auto loaded = load(db);
    ASSERT_FALSE(loaded) << db;
    EXPECT_EQ(loaded.error(), errors::invalid_database(db));
  }
  EXPECT_FALSE(std::filesystem::exists(data_dir())) << "nothing was created";
  EXPECT_TRUE(load("sqlite:" + std::string(255, 'a')));
}

TEST_F(ServiceTest, PassesOnTheErrorsOfTheFolderLookupAndOfTheFileSystem) {
  auto unresolved = without_data_folder([&] { return load("sqlite:a.db"); });
  ASSERT_FALSE(unresolved);
  EXPECT_EQ(
      unresolved.error(),
      "cannot determine the folder of XDG_DATA_HOME: neither it nor HOME is an absolute path");

  const auto file = home_ / "a-file";
  { std::ofstream(file) << "x"; }
  setenv("XDG_DATA_HOME", file.c_str(), 1);
  auto blocked = load("sqlite:a.db");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Not a directory");
}

// A name means the file it names on Windows: letter case never makes a second database, and
// a file an older version created under another spelling is the one opened.
TEST_F(ServiceTest, NamesThatDifferInLetterCaseOnlyOpenOneFile) {
  ASSERT_TRUE(load("sqlite:Notes.db"));
  ASSERT_TRUE(execute("sqlite:Notes.db", "CREATE TABLE kept(x)"));
  ASSERT_EQ(load("sqlite:notes.DB"), "sqlite:notes.DB");
  EXPECT_EQ(pool_of("sqlite:notes.DB"), pool_of("sqlite:Notes.db")) << "one open database";
  ASSERT_EQ(close("sqlite:NOTES.db"), true);
  EXPECT_EQ(pool_of("sqlite:Notes.db"), nullptr);

  // Loaded afresh under another spelling: the file there, not a new empty one.
  ASSERT_TRUE(load("sqlite:notes.db"));
  EXPECT_EQ(select("sqlite:notes.db", "SELECT name FROM sqlite_schema"),
            json::array({{{"name", "kept"}}}));
  EXPECT_TRUE(std::filesystem::exists(data_dir() / "Notes.db"));
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "notes.db"));
  ASSERT_EQ(close(std::nullopt), true);

#ifndef _WIN32
  // Two spellings an older version kept apart: each name still opens its own file.
  ASSERT_TRUE(load("sqlite:Twin.db"));
  ASSERT_TRUE(execute("sqlite:Twin.db", "CREATE TABLE upper(x)"));
  ASSERT_EQ(close(std::nullopt), true);
  std::filesystem::copy_file(data_dir() / "Twin.db", data_dir() / "twin.db");
  ASSERT_TRUE(load("sqlite:twin.db"));
  ASSERT_TRUE(execute("sqlite:twin.db", "ALTER TABLE upper RENAME TO lower"));
  ASSERT_EQ(close(std::nullopt), true);
  const std::pair<const char*, const char*> spellings[] = {
      {"sqlite:Twin.db", "upper"}, {"sqlite:twin.db", "lower"}, {"sqlite:TWIN.db", "upper"}};
  for (const auto& [db, table] : spellings) {
    ASSERT_TRUE(load(db)) << db;
    EXPECT_EQ(select(db, "SELECT name FROM sqlite_schema"), json::array({{{"name", table}}}))
        << db << ": the exact name, else the lowest spelling in byte order";
    ASSERT_EQ(close(std::nullopt), true);
  }
#endif
}

// A page opening database after database meets a limit far below the descriptors of the
// process; what is open stays usable, and closing one makes room.
TEST_F(ServiceTest, OpenDatabasesAreLimitedWithAClearError) {
  const auto open_descriptors = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator());
  };
  const auto before = open_descriptors();
  const auto name = [](std::size_t n) { return "sqlite:f" + std::to_string(n) + ".db"; };
  for (std::size_t n = 0; n < runtime::sql::kMaxOpenDatabases; ++n) {
    ASSERT_TRUE(load(name(n))) << n;
  }
  for (std::size_t n = runtime::sql::kMaxOpenDatabases; n < 300; ++n) {
    const auto refused = load(name(n));
    ASSERT_FALSE(refused) << n;
    EXPECT_EQ(refused.error(),
              "too many open databases: at most 64 may be open at once; close one first");
  }
  const auto refused_cache = open_row_cache("sqlite:cache.sqlite");
  ASSERT_FALSE(refused_cache);
  EXPECT_EQ(refused_cache.error(), errors::too_many_databases(runtime::sql::kMaxOpenDatabases));
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "f64.db")) << "nothing was created";
  EXPECT_LE(open_descriptors() - before, 2 * runtime::sql::kMaxOpenDatabases);

  // What is open still answers, and may be loaded or reopened again.
  EXPECT_TRUE(load("sqlite:F0.db"));
  EXPECT_EQ(select(name(3), "SELECT 1 AS one"), json::array({{{"one", 1}}}));
  ASSERT_EQ(close(name(0)), true);
  EXPECT_TRUE(open_row_cache("sqlite:cache.sqlite"));
  EXPECT_FALSE(load(name(100)));
}

}  // namespace
}  // namespace qel::testing

namespace qel::testing {
namespace {

// A transaction belongs to the document that began it: it is rolled back when that document
// is replaced or its window goes away, never for another window.
TEST_F(ServiceTest, ATransactionIsRolledBackWhenItsDocumentEndsAndOnlyThen) {
  auto& documents = *service_->documents();
  const auto rolled_back = [&](auto end) {
    auto count = wait_for<std::size_t>(end);
    return count ? *count : 999U;
  };
  ASSERT_TRUE(load("sqlite:main.db"));
  ASSERT_TRUE(load("sqlite:print.db"));
  for (const char* db : {"sqlite:main.db", "sqlite:print.db"}) {
    ASSERT_TRUE(execute(db, "CREATE TABLE t(v)"));
  }
  const auto main_page = documents.current("main");
  const auto print_page = documents.current("print");
  ASSERT_TRUE(execute("sqlite:main.db", "BEGIN", nullptr, main_page));
  ASSERT_TRUE(execute("sqlite:main.db", "INSERT INTO t VALUES (1)", nullptr, main_page));
  ASSERT_TRUE(execute("sqlite:print.db", "BEGIN", nullptr, print_page));
  ASSERT_TRUE(execute("sqlite:print.db", "INSERT INTO t VALUES (1)", nullptr, print_page));

  // The main window's document is replaced: its transaction goes, the print window's stays.
  EXPECT_EQ(rolled_back([&](auto done) {
              documents.replace("main");
              service_->roll_back_ended(std::move(done));
            }),
            1U);
  const auto next_page = documents.current("main");
  ASSERT_TRUE(execute("sqlite:main.db", "INSERT INTO t VALUES (2)", nullptr, next_page));
  ASSERT_TRUE(execute("sqlite:print.db", "INSERT INTO t VALUES (2)", nullptr, print_page));
  ASSERT_TRUE(execute("sqlite:print.db", "COMMIT", nullptr, print_page));

  // The print window begins again and closes mid-transaction.
  ASSERT_TRUE(execute("sqlite:print.db", "BEGIN", nullptr, print_page));
  ASSERT_TRUE(execute("sqlite:print.db", "INSERT INTO t VALUES (3)", nullptr, print_page));
  EXPECT_EQ(rolled_back([&](auto done) {
              documents.forget("print");
              service_->roll_back_ended(std::move(done));
            }),
            1U);

  ASSERT_TRUE(close(std::nullopt));
  ASSERT_TRUE(load("sqlite:main.db"));
  ASSERT_TRUE(load("sqlite:print.db"));
  EXPECT_EQ(select("sqlite:main.db", "SELECT v FROM t"), nlohmann::json::array({{{"v", 2}}}));
  EXPECT_EQ(select("sqlite:print.db", "SELECT v FROM t ORDER BY v"),
            nlohmann::json::parse(R"([{"v":1},{"v":2}])"));
}

// A call of the next document that reaches the connection before the rollback does never
// joins the ended document's transaction.
TEST_F(ServiceTest, TheNextDocumentNeverJoinsAnEndedDocumentsTransaction) {
  auto& documents = *service_->documents();
  ASSERT_TRUE(load("sqlite:a.db"));
  ASSERT_TRUE(execute("sqlite:a.db", "CREATE TABLE t(v)"));
  const auto first = documents.current("main");
  ASSERT_TRUE(execute("sqlite:a.db", "BEGIN", nullptr, first));
  ASSERT_TRUE(execute("sqlite:a.db", "INSERT INTO t VALUES (1)", nullptr, first));
  documents.replace("main");  // heard of before the service rolls anything back
  ASSERT_TRUE(
      execute("sqlite:a.db", "INSERT INTO t VALUES (2)", nullptr, documents.current("main")));
  ASSERT_TRUE(close("sqlite:a.db"));
  ASSERT_TRUE(load("sqlite:a.db"));
  EXPECT_EQ(select("sqlite:a.db", "SELECT v FROM t"), nlohmann::json::array({{{"v", 2}}}));
}

// A call the ended document made before it ended but that reaches the connection only after
// (a page that writes and navigates without waiting) does not run: run on its own, the rest of
// a transaction that was rolled back would be committed half-done.
TEST_F(ServiceTest, ACallOfAnEndedDocumentDoesNotRun) {
  auto& documents = *service_->documents();
  ASSERT_TRUE(load("sqlite:a.db"));
  ASSERT_TRUE(execute("sqlite:a.db", "CREATE TABLE t(v)"));
  for (const bool window_closes : {false, true}) {
    SCOPED_TRACE(window_closes ? "the window closes" : "the document is replaced");
    const auto page = documents.current("print");
    ASSERT_TRUE(execute("sqlite:a.db", "BEGIN", nullptr, page));
    ASSERT_TRUE(execute("sqlite:a.db", "INSERT INTO t VALUES (1)", nullptr, page));
    if (window_closes) {
      documents.forget("print");
    } else {
      documents.replace("print");
    }
    const auto late = execute("sqlite:a.db", "INSERT INTO t VALUES (2)", nullptr, page);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), errors::kDocumentGone);
    EXPECT_FALSE(select("sqlite:a.db", "SELECT v FROM t", nullptr, page));
    EXPECT_EQ(select("sqlite:a.db", "SELECT v FROM t"), json::array());
  }
}

// Calls queued on a database whose connection is busy hold none of the workers that the
// calls on another database need.
TEST_F(ServiceTest, ABusyDatabaseNeverHoldsUpAnotherOne) {
  ASSERT_TRUE(load("sqlite:busy.db"));
  ASSERT_TRUE(load("sqlite:free.db"));
  auto held = pool_of("sqlite:busy.db")->acquire();  // as a long statement would
  ASSERT_TRUE(held);
  std::vector<std::future<runtime::Result<runtime::sql::ExecuteResult>>> queued;
  for (int call = 0; call < 12; ++call) {  // more calls than the runtime has workers
    auto [callback, future] =
        runtime::async::callback_future<runtime::Result<runtime::sql::ExecuteResult>>();
    service_->execute("sqlite:busy.db", "SELECT 1", nullptr, std::move(callback));
    queued.push_back(std::move(future));
  }
  auto [callback, other] =
      runtime::async::callback_future<runtime::Result<runtime::sql::ExecuteResult>>();
  service_->execute("sqlite:free.db", "CREATE TABLE t(v)", nullptr, std::move(callback));
  ASSERT_EQ(other.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(other.get());
  held = runtime::fail(std::string("released"));
  for (auto& call : queued) {
    EXPECT_TRUE(call.get());
  }
}

}  // namespace
}  // namespace qel::testing
