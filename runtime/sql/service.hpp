// The SQL database service for pages: load, execute, select and close on SQLite databases
// in the application-data directory, each named by its connection string ("sqlite:rows.db").
//
// Every operation may be called from any thread, the main thread included: it queues its
// work on the async runtime and returns at once. `done` is called exactly once, on a runtime
// worker, with the answer or the error text. Statements run with their values bound, never
// spliced into the query text.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "runtime/async/executor.hpp"
#include "runtime/result.hpp"
#include "runtime/sql/instances.hpp"
#include "runtime/sql/pool.hpp"
#include "runtime/sql/value.hpp"

namespace qel::runtime::sql {

template <class T>
using Completion = std::move_only_function<void(Result<T>)>;

// Adapts a reply that takes JSON (a command bridge's) to an operation's completion: the
// answer is converted with to_json, an error text is passed on unchanged.
template <class T, class Reply>
Completion<T> json_reply(Reply reply) {
  return [reply = std::move(reply)](Result<T> answer) mutable {
    if (!answer) {
      reply(Result<nlohmann::json>(std::unexpect, std::move(answer.error())));
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool>) {
      reply(Result<nlohmann::json>(nlohmann::json(std::move(*answer))));
    } else {
      reply(Result<nlohmann::json>(to_json(*answer)));
    }
  };
}

// The pool of a database a page loads: one connection, so that a transaction a page begins
// with one call and ends with a later one runs on the same connection (and a rollback
// journal lets only one writer in at a time anyway); closed after ten idle minutes and
// renewed every half hour, never while inside a transaction; callers wait up to 30 s.
PoolOptions default_pool_options();

// The connection settings of a database file with the service's defaults: created when
// missing, read-write, foreign keys on, a 5 s busy timeout.
ConnectOptions default_connect_options(std::filesystem::path file);

class Service : public std::enable_shared_from_this<Service> {
 public:
  // `runtime` runs the operations and must outlive the service and every operation in flight.
  static std::shared_ptr<Service> create(async::Executor& runtime, std::string identifier,
                                         PoolOptions load_pool = default_pool_options());

  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;
  ~Service() = default;

  // Opens "sqlite:<file name>" in the application-data directory (creating the directory and
  // the file when missing) and registers it under `db`. A database already registered under
  // `db` is kept as it is. Answers `db`.
  void load(std::string db, Completion<std::string> done);
  // Runs the query with `values` (a JSON array, or null for none) bound in order.
  void execute(std::string db, std::string query, nlohmann::json values,
               Completion<ExecuteResult> done);
  // Runs one statement with `values` bound in order and answers its rows.
  void select(std::string db, std::string query, nlohmann::json values, Completion<Rows> done);
  // Closes the database registered under `db`, or every database when `db` is empty, after
  // the statements running on it have ended. Answers true.
  void close(std::optional<std::string> db, Completion<bool> done);
  // Rolls back every transaction left open on the open databases, once the statements
  // running now have ended: the page that began them is gone and can never commit them, and
  // the next page's writes would otherwise join them and be lost when they are rolled back
  // later. Answers how many were rolled back.
  void rollback_open_transactions(Completion<std::size_t> done);

  const std::string& identifier() const { return identifier_; }
  async::Executor& runtime() const { return runtime_; }
  // The open-database table, shared with the row cache's open.
  const std::shared_ptr<DbInstances>& instances() const { return instances_; }

 private:
  Service(async::Executor& runtime, std::string identifier, PoolOptions load_pool);

  // Runs `work` with a connection of the database under `db`, holding the table for reading.
  template <class T>
  void with_connection(std::string db, std::move_only_function<Result<T>(Connection&)> work,
                       Completion<T> done);

  async::Executor& runtime_;
  const std::string identifier_;
  const PoolOptions load_pool_;
  const std::shared_ptr<DbInstances> instances_;
};

}  // namespace qel::runtime::sql
