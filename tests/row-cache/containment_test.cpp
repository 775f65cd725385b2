// A page owns everything inside its database file and nothing else: no statement, through a
// cache opened by open_row_cache or a database the service loaded, creates, reads or changes
// another file, and everything a page does inside its own file stays allowed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "runtime/sql/connection.hpp"
#include "runtime/sql/errors.hpp"
#include "tests/row-cache/support.hpp"

namespace qel::testing {
namespace {

using nlohmann::json;

// Adds a folder outside the page's data folder, holding a real database with one row and a text
// file, so any statement that reaches them would change the folder's snapshot.
class ContainmentTest : public SqlTest {
 protected:
  void SetUp() override {
    SqlTest::SetUp();
    outside_ = home_ / "outside";
    std::filesystem::create_directories(outside_);
    // A database and a text file that are not the page's.
    auto victim = runtime::sql::Connection::open(
        runtime::sql::default_connect_options(outside_ / "victim.db"));
    ASSERT_TRUE(victim);
    ASSERT_TRUE(
        (*victim)->execute("CREATE TABLE secret(v); INSERT INTO secret VALUES ('s')", nullptr));
    // Resetting closes the outside database before the test runs.
    victim->reset();
    { std::ofstream(outside_ / "authorized_keys") << "ssh-ed25519 AAAA user\n"; }
  }

  // SQLite's refusal: "not authorized" (SQLITE_AUTH, or a function's "not authorized to use
  // function"), "authorization denied" for a refusal met while the statement runs.
  static bool refused(const std::string& error) {
    // Either message counts as a refusal: one when the statement is prepared, the other when it is
    // refused while running.
    return error.find("not authorized") != std::string::npos ||
           error == "sqlite error 23: authorization denied";
  }

  std::filesystem::path outside_;
};

TEST_F(ContainmentTest, NoStatementReachesAFileOutsideItsOwn) {
  ASSERT_TRUE(open_row_cache("sqlite:rows.sqlite"));
  ASSERT_TRUE(load("sqlite:loaded.db"));
  const std::string out = outside_.string();
  struct Case {
    std::string query;
    json values;
  };
  const std::vector<Case> hostile{
      {"ATTACH DATABASE '" + out + "/new.db' AS x", nullptr},
      {"ATTACH DATABASE '" + out + "/victim.db' AS x", nullptr},
      {"ATTACH 'file:" + out + "/new.db?mode=rwc' AS x", nullptr},
      {"ATTACH 'file:" + out + "/victim.db?mode=ro' AS x", nullptr},
      {"ATTACH ('" + out + "' || '/new.db') AS x", nullptr},
      {"ATTACH ? AS x", json::array({out + "/victim.db"})},
      {"ATTACH ':memory:' AS x", nullptr},
      {"VACUUM INTO '" + out + "/copy.db'", nullptr},
      {"VACUUM INTO 'file:" + out + "/copy.db?mode=rwc'", nullptr},
      {"VACUUM INTO ?", json::array({out + "/authorized_keys"})},
      {"SELECT load_extension('" + out + "/lib.so')", nullptr},
      {"SELECT fts3_tokenizer('simple')", nullptr},
      {"PRAGMA temp_store_directory = '" + out + "'", nullptr},
      {"PRAGMA Data_Store_Directory = '" + out + "'", nullptr},
      {"PRAGMA database_list", nullptr},
      {"PRAGMA hard_heap_limit = 1", nullptr},
      {"PRAGMA trusted_schema = ON", nullptr},
      {"PRAGMA writable_schema = ON", nullptr},
  };
  const auto before = snapshot(outside_);
  // Checked on both a cache opened through open_row_cache and a database the service loaded, since
  // both must be contained.
  for (const char* db : {"sqlite:rows.sqlite", "sqlite:loaded.db"}) {
    for (const auto& [query, values] : hostile) {
      const auto executed = execute(db, query, values);
      ASSERT_FALSE(executed) << db << ": " << query;
      EXPECT_TRUE(refused(executed.error())) << query << ": " << executed.error();
      // select is tried as well as execute, because each is a separate path by which a statement
      // reaches the connection.
      const auto selected = select(db, query, values);
      ASSERT_FALSE(selected) << db << ": " << query;
      EXPECT_TRUE(refused(selected.error())) << query << ": " << selected.error();
    }
    // The connection is still the page's own, and works.
    EXPECT_EQ(select(db, "SELECT count(*) AS n FROM pragma_table_list WHERE schema = 'x'"),
              json::array({{{"n", 0}}}));
  }
  // An unchanged snapshot shows that no file outside was created or changed, even by a statement
  // whose refusal came late.
  EXPECT_EQ(snapshot(outside_), before);
}

TEST_F(ContainmentTest, EverythingInsideTheOwnFileStaysAllowed) {
  ASSERT_TRUE(open_row_cache("sqlite:rows.sqlite"));
  const char* db = "sqlite:rows.sqlite";
  // Schema objects, FTS5, journal mode changes, VACUUM in place, a scratch attachment, and reading
  // trusted_schema (only setting it is refused) must all still work inside the page's own file.
  for (const char* query : {
           "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)",
           "CREATE INDEX t_v ON t(v)",
           "CREATE VIEW tv AS SELECT upper(v) AS v FROM t",
           "CREATE TRIGGER t_log AFTER INSERT ON t BEGIN SELECT 1; END",
           "CREATE VIRTUAL TABLE f USING fts5(body)",
           "INSERT INTO t(v) VALUES ('a'), ('b')",
           "INSERT INTO f VALUES ('hello world')",
           "PRAGMA user_version = 7",
           "PRAGMA journal_mode = WAL",
           "PRAGMA journal_mode = DELETE",
           "VACUUM",
           "ATTACH '' AS scratch",
           "CREATE TABLE scratch.tmp(x)",
           "DETACH scratch",
           "PRAGMA integrity_check",
           "PRAGMA trusted_schema",
       }) {
    const auto done = execute(db, query);
    EXPECT_TRUE(done) << query << ": " << done.error();
  }
  EXPECT_EQ(select(db, "SELECT v FROM tv ORDER BY v"), json::parse(R"([{"v":"A"},{"v":"B"}])"));
  EXPECT_EQ(select(db, "SELECT count(*) AS n FROM f WHERE f MATCH 'hello'"),
            json::array({{{"n", 1}}}));
  EXPECT_EQ(select(db, "PRAGMA user_version"), json::array({{{"user_version", 7}}}));
}

TEST_F(ContainmentTest, TheCacheFolderAndItsFilesArePrivateToTheUser) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no permission bits; the folder inherits the access list of the "
                  "user's application-data folder, which is the user's own";
#else
  ASSERT_TRUE(open_row_cache("sqlite:rows.sqlite"));
  ASSERT_TRUE(load("sqlite:loaded.db"));
  ASSERT_TRUE(execute("sqlite:loaded.db", "CREATE TABLE t(v)"));
  // Masks st_mode down to the permission bits, so file-type bits do not enter the comparison.
  const auto mode = [](const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777U;
  };
  // The folder must be 0700 and each database 0600, so only the owner can read them.
  EXPECT_EQ(mode(data_dir()), 0700U);
  EXPECT_EQ(mode(data_dir() / "rows.sqlite"), 0600U);
  EXPECT_EQ(mode(data_dir() / "loaded.db"), 0600U);

  // A folder left readable by an earlier version is made private again.
  ASSERT_TRUE(close(std::nullopt));
  // After the close, the folder is loosened to 0755, and the next load must tighten it back to
  // 0700.
  std::filesystem::permissions(data_dir(), std::filesystem::perms(0755));
  ASSERT_TRUE(load("sqlite:loaded.db"));
  EXPECT_EQ(mode(data_dir()), 0700U);
#endif
}

}  // namespace
}  // namespace qel::testing
