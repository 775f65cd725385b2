// The limits of one statement: its running time and the size of its answer, and the JSON text
// a select answers, which must read as the rows' values.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "runtime/bridge/arguments.hpp"
#include "runtime/sql/connection.hpp"
#include "runtime/sql/data_dir.hpp"
#include "runtime/sql/errors.hpp"
#include "src/row_cache/row_cache.hpp"
#include "tests/row-cache/support.hpp"

namespace qel::runtime::sql {
namespace {

using nlohmann::json;

// Each test opens its own connection, with the options it needs, on a file in a fresh temporary
// folder.
class LimitsTest : public ::testing::Test {
 protected:
  void SetUp() override { directory_ = testing::make_temp_dir(); }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  // Options arrive by value, so setting the file here leaves the caller's copy alone; on failure
  // it records a non-fatal failure and answers nullptr.
  std::unique_ptr<Connection> open(ConnectOptions options) {
    options.file = directory_ / "limits.sqlite";
    auto opened = Connection::open(options);
    EXPECT_TRUE(opened) << opened.error();
    return opened ? std::move(*opened) : nullptr;
  }

  std::filesystem::path directory_;
};

// The recursive query has no bound, and count(*) must walk every row, so only a time limit can
// stop it.
constexpr const char* kEndless =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";

TEST_F(LimitsTest, AStatementPastItsTimeLimitIsStoppedAndTheConnectionGoesOn) {
  ConnectOptions options;
  options.statement_timeout = std::chrono::milliseconds(100);
  auto connection = open(options);
  ASSERT_NE(connection, nullptr);
  ASSERT_TRUE(connection->execute("CREATE TABLE t(v)", nullptr));
  // The INSERT would store the count, so the endless query runs inside execute as well as inside
  // select.
  const auto executed = connection->execute(std::string("INSERT INTO t ") + kEndless, nullptr);
  ASSERT_FALSE(executed);
  EXPECT_EQ(executed.error(), errors::kStatementTimedOut);
  const auto selected = connection->select_json(kEndless, nullptr);
  ASSERT_FALSE(selected);
  EXPECT_EQ(selected.error(), errors::kStatementTimedOut);
  // Every statement gets its own time.
  EXPECT_EQ(connection->select_json("SELECT count(*) AS n FROM t", nullptr), R"([{"n":0}])");
}

TEST_F(LimitsTest, AnAnswerPastTheSizeLimitFailsAndTheConnectionGoesOn) {
  ConnectOptions options;
  options.answer_limit = 4096;
  auto connection = open(options);
  ASSERT_NE(connection, nullptr);
  // No time limit is set, so the answer limit alone must stop each query; a blob is answered as an
  // array of byte numbers, and 2000 random bytes, mostly two or three digits plus a comma each,
  // run far past 4096 characters.
  for (const char* query : {
           "SELECT randomblob(2000) AS b",        // one large value
           "SELECT printf('%.5000c', 'x') AS t",  // one long text
           "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c",
       }) {
    const auto answer = connection->select_json(query, nullptr);
    ASSERT_FALSE(answer) << query;
    EXPECT_EQ(answer.error(), errors::kAnswerTooLarge);
  }
  // 1000 zero bytes take about 2000 characters as "0," each, which fits under 4096.
  const auto fits = connection->select_json("SELECT zeroblob(1000) AS b", nullptr);
  ASSERT_TRUE(fits) << fits.error();
  EXPECT_LE(fits->size(), 4096U);
  EXPECT_EQ(json::parse(*fits)[0]["b"].size(), 1000U);
}

TEST_F(LimitsTest, TheJsonTextReadsAsTheRowsValues) {
  auto connection = open({});
  ASSERT_NE(connection, nullptr);
  // Covers the smallest 64-bit integer, infinity, 0.1 (which must round-trip exactly), control
  // characters and NUL in text, invalid UTF-8, blobs, an empty blob, multi-byte characters and a
  // repeated column name.
  const std::string query =
      "SELECT 1 AS i, -9223372036854775808 AS min, 2.5 AS r, 1e308 * 10 AS inf, 0.1 AS tenth, "
      "NULL AS n, 'quote \" slash \\ tab \t nl \n nul ' || char(0) || ' bell ' || char(7) AS t, "
      "CAST(x'ff41c3a9' AS TEXT) AS bad, x'00ff10' AS b, x'' AS empty, 'é€😀' AS wide, "
      "1 AS dup, 2 AS dup";
  const auto text = connection->select_json(query, nullptr);
  ASSERT_TRUE(text) << text.error();
  const auto rows = connection->select(query, nullptr);
  ASSERT_TRUE(rows);
  // Whatever to_json makes of these values, select_json's text must parse to the same JSON.
  EXPECT_EQ(json::parse(*text), to_json(*rows)) << *text;
  // A select with no rows answers the empty array.
  EXPECT_EQ(connection->select_json("SELECT 1 WHERE 0", nullptr), "[]");
}

TEST(ArgumentText, LoneSurrogatesAreReplacedAndEverythingElseKept) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"({"db":"a\ud800b"})",
       "a\xEF\xBF\xBD"
       "b"},
      {R"({"db":"\udc00"})", "\xEF\xBF\xBD"},
      {R"({"db":"\ud83d\ude00"})", "\xF0\x9F\x98\x80"},
      {R"({"db":"\ud83d\u0041"})",
       "\xEF\xBF\xBD"
       "A"},
      {R"({"db":"\\ud800"})", "\\ud800"},
      {R"({"db":"\"\ud800"})", "\"\xEF\xBF\xBD"},
      {R"({"db":"x","extra":"\ud800"})", "x"},
  };
  for (const auto& [text, db] : cases) {
    const auto args = bridge::parse_arguments(text);
    ASSERT_TRUE(args.contains("db")) << text;
    EXPECT_EQ(args["db"], db) << text;
  }
  // Text that is not a JSON object, or not valid JSON, gives an empty object.
  EXPECT_EQ(bridge::parse_arguments("[1]"), json::object());
  EXPECT_EQ(bridge::parse_arguments("{"), json::object());
}

TEST(ErrorText, NamesInErrorsShowControlCharactersEscaped) {
  EXPECT_EQ(errors::not_loaded(std::string("a\0b\n", 4)), "database not loaded: a\\u0000b\\u000a");
  EXPECT_TRUE(errors::invalid_database(std::string("sqlite:\x1b", 8))
                  .starts_with("invalid database: sqlite:\\u001b "));
}

TEST(WindowsNames, NamesAreJudgedAsWindowsJudgesThem) {
  // The test expects reserved device names in any case, with or without an extension, names ending
  // in a dot, and SQLite side-file suffixes in any case to be refused.
  for (const char* refused :
       {"x.db-JOURNAL", "x.db-Wal", "x.db-SHM", "x.db-journal.", "x.db.", "x.db-MJ0A1B2C9FF", "CON",
        "con.db", "Nul.sqlite", "aux", "PRN.x", "COM1", "com9.db", "LPT1.db", "lpt0"}) {
    EXPECT_FALSE(is_database_file_name(refused)) << refused;
  }
  for (const char* allowed :
       {"x.db", "console.db", "com10.db", "lpt.db", "nul-x.db", "x.journal"}) {
    EXPECT_TRUE(is_database_file_name(allowed)) << allowed;
  }
  for (const char* refused : {"sqlite:CON.sqlite", "sqlite:nul.sqlite", "sqlite:Com3.sqlite"}) {
    // The connection string check applies the same device-name rule to the file part after
    // "sqlite:".
    EXPECT_FALSE(app::row_cache::is_valid_connection_string(refused)) << refused;
  }
  EXPECT_TRUE(app::row_cache::is_valid_connection_string("sqlite:console.sqlite"));
}

}  // namespace
}  // namespace qel::runtime::sql
