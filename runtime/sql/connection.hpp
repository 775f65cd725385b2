// One SQLite connection with its prepared-statement cache. A connection is used by one
// thread at a time (the pool hands it out to one caller), so it is opened without SQLite's
// per-connection mutex.
//
// Durability: every connection writes with synchronous=EXTRA in SQLite's default rollback
// journal mode. A transaction is on disk (journal, database and the journal's removal from
// its directory all flushed) before its statement returns, so an acknowledged write survives
// the process being killed and the machine losing power, and an interrupted transaction is
// rolled back from its hot journal the next time the file is opened. The rollback journal
// also works where the data folder sits on a redirected network share, which WAL does not.
//
// Every connection is kept to its own file (see containment.hpp), and every statement is
// stopped once it has run longer than the connection's statement time limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/base/result.hpp"
#include "runtime/sql/value.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace qel::runtime::sql {

struct ConnectOptions {
  std::filesystem::path file;
  bool create_if_missing = true;
  bool read_only = false;
  // The service's connection defaults.
  bool foreign_keys = true;
  std::chrono::milliseconds busy_timeout{5000};
  // Prepared statements kept per connection, by query text.
  std::size_t statement_cache_capacity = 128;
  // A statement running longer is interrupted and fails with errors::kStatementTimedOut.
  std::chrono::milliseconds statement_timeout{30000};
  // The largest answer text of select_json.
  std::size_t answer_limit = std::size_t{256} << 20;
};

// SQLite's own words for an error: "sqlite error <extended code>: <message>".
std::string sqlite_error(int code, std::string_view message);

class Connection {
 public:
  // Opens the file and reads its schema, so that a file that is not a database fails here.
  static Result<std::unique_ptr<Connection>> open(const ConnectOptions& options);

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs the query with the values bound in order. Without values the query may hold several
  // statements, run one after another until one fails. When a failing query leaves open a
  // transaction that it began itself, that transaction is rolled back.
  Result<ExecuteResult> execute(std::string_view query, const nlohmann::json& values);
  // Runs one statement with the values bound in order and answers its rows.
  Result<Rows> select(std::string_view query, const nlohmann::json& values);
  // The same, answered as the JSON text of an array with one object per row, keyed by column
  // name (the form to_json(Rows) gives); fails once the text passes the answer limit.
  Result<std::string> select_json(std::string_view query, const nlohmann::json& values);

  // Who began the open transaction, as the caller tells (0: nobody in particular).
  std::uint64_t transaction_owner() const { return transaction_owner_; }
  void set_transaction_owner(std::uint64_t owner) { transaction_owner_ = owner; }
  // Rolls back the open transaction, if any; answers whether there was one.
  bool rollback();

  // Whether a transaction is open on this connection (begun by a statement and not ended).
  bool in_transaction() const;
  sqlite3* handle() const { return db_; }

 private:
  struct Cached {
    std::string query;
    sqlite3_stmt* statement;
  };
  class Use;

  Connection(sqlite3* db, const ConnectOptions& options)
      : db_(db),
        cache_capacity_(options.statement_cache_capacity),
        statement_timeout_(options.statement_timeout),
        answer_limit_(options.answer_limit) {}

  // Stops statements once the time limit counted from now has passed.
  void start_clock();
  static int on_progress(void* self);
  // Steps a prepared select to its end, handing every row to `row`.
  template <class Row>
  Result<> each_row(std::string_view query, const nlohmann::json& values, Row row,
                    std::vector<std::string>* columns);

  // The prepared form of a query of exactly one statement, from the cache when it is there;
  // nothing when the query holds several statements.
  Result<std::optional<Use>> prepare_single(std::string_view query);
  // Steps the statement to its end; answers the rows it changed itself.
  Result<std::uint64_t> run_to_end(sqlite3_stmt* statement);
  void remember(std::string_view query, sqlite3_stmt* statement);
  std::string last_error(int code) const;
  Result<ExecuteResult> execute_several(std::string_view query);
  // Rolls back a transaction that the failed call began; answers the failure unchanged.
  template <class T>
  Result<T> undo_on_failure(bool was_in_transaction, Result<T> outcome);

  sqlite3* db_;
  std::size_t cache_capacity_;
  std::chrono::milliseconds statement_timeout_;
  std::size_t answer_limit_;
  std::chrono::steady_clock::time_point deadline_;
  std::uint64_t transaction_owner_ = 0;
  std::list<Cached> cache_;  // most recently used first
  std::unordered_map<std::string_view, std::list<Cached>::iterator> cache_index_;
};

}  // namespace qel::runtime::sql
