// One connection: how values are bound and answered, what execute counts, and how
// statements, several statements and failures behave.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "runtime/sql/connection.hpp"
#include "runtime/sql/errors.hpp"
#include "tests/row-cache/support.hpp"

namespace qel::runtime::sql {
namespace {

using nlohmann::json;

// Every test gets a fresh temporary folder and connection; TearDown resets the connection before
// removing the folder, so the file is closed before it is deleted.
class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = testing::make_temp_dir();
    auto opened = Connection::open(default_connect_options(directory_ / "test.sqlite"));
    // A fatal failure here stops the test before its body runs, so connection_ is never used
    // unopened.
    ASSERT_TRUE(opened) << opened.error();
    connection_ = std::move(*opened);
  }
  void TearDown() override {
    connection_.reset();
    std::filesystem::remove_all(directory_);
  }
  // On failure it records a non-fatal failure and answers null JSON, so the caller's comparison
  // fails instead of dereferencing an error.
  json rows(const std::string& query, const json& values = nullptr) {
    auto answer = connection_->select(query, values);
    EXPECT_TRUE(answer) << query << ": " << answer.error();
    return answer ? to_json(*answer) : json();
  }

  std::filesystem::path directory_;
  std::unique_ptr<Connection> connection_;
};

TEST_F(ConnectionTest, BoundValuesAndAnswersMapBetweenJsonAndSqlite) {
  struct Case {
    json bound;
    const char* stored_type;
    json answered;
  };
  // Booleans are stored as 1 and 0; -9007199254740993 is one past 2^53 in size and would change if
  // it passed through a double; arrays of numbers 0 to 255, even an empty one, become blobs; any
  // other array or object is stored as its JSON text.
  const Case cases[] = {
      {nullptr, "null", nullptr},
      {true, "integer", 1},
      {false, "integer", 0},
      {-9007199254740993LL, "integer", -9007199254740993LL},
      {9223372036854775807ULL, "integer", 9223372036854775807LL},
      {1.5, "real", 1.5},
      {"text ✓", "text", "text ✓"},
      {json::array({0, 1, 255}), "blob", json::array({0, 1, 255})},
      {json::array(), "blob", json::array()},
      {json::array({1, 256}), "text", "[1,256]"},
      {json::array({"a"}), "text", "[\"a\"]"},
      {json{{"a", 1}}, "text", "{\"a\":1}"},
  };
  for (const auto& c : cases) {
    // ?1 appears twice, so typeof and the answered value come from the same single binding.
    const json answer = rows("SELECT typeof(?1) AS type, ?1 AS value", json::array({c.bound}));
    EXPECT_EQ(answer, json::array({{{"type", c.stored_type}, {"value", c.answered}}}))
        << c.bound.dump();
  }
}

TEST_F(ConnectionTest, AnswersNonFiniteRealsAsNullAndRepairsInvalidText) {
  // 1e999 overflows to infinity, which is answered as null; the invalid byte in both the cast text
  // and the column name must come back as U+FFFD so the answer stays valid JSON.
  const json answer =
      rows("SELECT 1e999 AS inf, CAST(x'41ff42' AS TEXT) AS text, NULL AS none, 1 AS \"a\xff\"");
  // Every answer must survive the trip to a page as JSON text.
  EXPECT_EQ(answer.dump(),
            json::parse(R"([{"a\ufffd":1,"inf":null,"none":null,"text":"A\ufffdB"}])").dump());
}

TEST_F(ConnectionTest, RefusesValuesThatDoNotFitTheStatement) {
  struct Case {
    const char* query;
    json values;
    std::string error;
  };
  // wrong_value_count takes the statement's parameter count first and the number of values given
  // second; 18446744073709551615 does not fit a signed 64-bit integer, so value 1 is out of range.
  const Case cases[] = {
      {"SELECT ?, ?", json::array({1}), errors::wrong_value_count(2, 1)},
      {"SELECT 1", json::array({1}), errors::wrong_value_count(0, 1)},
      {"SELECT ?", json::array({18446744073709551615ULL}), errors::value_out_of_range(1)},
      {"SELECT ?", json{{"not", "an array"}}, std::string(errors::kValuesNotArray)},
      {"SELECT 1; SELECT ?", json::array({1}), std::string(errors::kSelectNeedsOneStatement)},
      {"  -- nothing\n", nullptr, std::string(errors::kNoStatement)},
  };
  for (const auto& c : cases) {
    auto answer = connection_->select(c.query, c.values);
    ASSERT_FALSE(answer) << c.query;
    EXPECT_EQ(answer.error(), c.error) << c.query;
  }
  // The explicit length 19 keeps the embedded NUL, which the literal alone would end the string
  // at.
  auto with_nul = connection_->select(std::string("SELECT 1\0; SELECT 2", 19), nullptr);
  ASSERT_FALSE(with_nul);
  EXPECT_EQ(with_nul.error(), errors::kNulInQuery);
  auto several =
      connection_->execute("CREATE TABLE a(x); INSERT INTO a VALUES (?)", json::array({1}));
  ASSERT_FALSE(several);
  EXPECT_EQ(several.error(), errors::kValuesNeedOneStatement);
  // An empty sqlite_schema shows the CREATE TABLE in the refused two-statement call never ran.
  EXPECT_EQ(rows("SELECT count(*) AS n FROM sqlite_schema"), json::array({{{"n", 0}}}))
      << "nothing of the refused query ran";
}

TEST_F(ConnectionTest, ExecuteCountsOnlyTheRowsItsStatementsChanged) {
  auto created = connection_->execute(
      "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);"
      "CREATE TABLE log(n);"
      "CREATE TRIGGER t_log AFTER INSERT ON t BEGIN INSERT INTO log VALUES (new.id); END;",
      nullptr);
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(created->rows_affected, 0u);

  auto inserted = connection_->execute("INSERT INTO t(v) VALUES (?), (?)", json::array({"a", "b"}));
  ASSERT_TRUE(inserted) << inserted.error();
  // The VALUES list inserts 2 rows into t; the trigger's row in log is left out of the count.
  EXPECT_EQ(*inserted, (ExecuteResult{2, 2}));  // the trigger's rows are not counted

  // A statement that changes nothing answers 0, not the count of the last INSERT.
  auto nothing = connection_->execute("UPDATE t SET v = 'c' WHERE id = 99", nullptr);
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->rows_affected, 0u);
  auto index = connection_->execute("CREATE INDEX t_v ON t(v)", nullptr);
  ASSERT_TRUE(index);
  EXPECT_EQ(index->rows_affected, 0u);

  auto script = connection_->execute("UPDATE t SET v = 'x'; DELETE FROM t WHERE id = 1;", nullptr);
  ASSERT_TRUE(script) << script.error();
  // A script's count is the sum over its statements: the UPDATE changes both rows and the DELETE
  // one more, giving 3.
  EXPECT_EQ(script->rows_affected, 3u);
}

TEST_F(ConnectionTest, AFailedScriptRollsBackTheTransactionItBegan) {
  ASSERT_TRUE(connection_->execute("CREATE TABLE t(id INTEGER PRIMARY KEY)", nullptr));
  auto failed = connection_->execute(
      "BEGIN; INSERT INTO t VALUES (1); INSERT INTO t VALUES (1); COMMIT;", nullptr);
  ASSERT_FALSE(failed);
  // 1555 is SQLite's extended code for a primary key conflict, answered with the message SQLite
  // gives.
  EXPECT_EQ(failed.error(), "sqlite error 1555: UNIQUE constraint failed: t.id");
  // The failing script began the transaction itself, so the connection rolls it back; the count of
  // 0 shows the first insert was undone too.
  EXPECT_FALSE(connection_->in_transaction());
  EXPECT_EQ(rows("SELECT count(*) AS n FROM t"), json::array({{{"n", 0}}}));
  ASSERT_TRUE(connection_->execute("INSERT INTO t VALUES (2)", nullptr));

  // A transaction the page began in an earlier call is the page's: a failing statement
  // inside it leaves it open.
  ASSERT_TRUE(connection_->execute("BEGIN", nullptr));
  ASSERT_TRUE(connection_->execute("INSERT INTO t VALUES (3)", nullptr));
  // The second insert of 3 fails, but the transaction was begun by an earlier call, so it stays
  // open and COMMIT still keeps row 3.
  ASSERT_FALSE(connection_->execute("INSERT INTO t VALUES (3)", nullptr));
  EXPECT_TRUE(connection_->in_transaction());
  ASSERT_TRUE(connection_->execute("COMMIT", nullptr));
  EXPECT_EQ(rows("SELECT id FROM t ORDER BY id"), json::array({{{"id", 2}}, {{"id", 3}}}));
}

TEST_F(ConnectionTest, CachedStatementsKeepNoValuesOfAnEarlierRun) {
  ASSERT_TRUE(connection_->execute("CREATE TABLE t(v)", nullptr));
  // The same statement text is run with values of three types; each run must bind only its own
  // value.
  for (const json& value : {json("first"), json(2), json(nullptr)}) {
    ASSERT_TRUE(connection_->execute("INSERT INTO t VALUES (?)", json::array({value})));
  }
  EXPECT_EQ(rows("SELECT v FROM t WHERE v IS ?", json::array({"first"})),
            json::array({{{"v", "first"}}}));
  // Only the null row matches, so no value from an earlier run is still bound to the cached
  // statement.
  EXPECT_EQ(rows("SELECT v FROM t WHERE v IS ?", json::array({nullptr})),
            json::array({{{"v", nullptr}}}));
}

TEST(ConnectionOpen, FailsForAFileThatIsNotADatabaseAndForAMissingDirectory) {
  const auto directory = testing::make_temp_dir();
  { std::ofstream(directory / "notes.sqlite") << std::string(4096, 'x'); }
  auto garbage = Connection::open(default_connect_options(directory / "notes.sqlite"));
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error(), "sqlite error 26: file is not a database");

  // The parent folder does not exist and is not created, so the open fails with code 14.
  auto missing = Connection::open(default_connect_options(directory / "no" / "such.sqlite"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "sqlite error 14: unable to open database file");
  std::filesystem::remove_all(directory);
}

}  // namespace
}  // namespace qel::runtime::sql
