// The SQL database service for pages: load, execute, select and close on SQLite databases
// in the application-data directory, each named by its connection string ("sqlite:rows.db").
//
// Every operation may be called from any thread, the main thread included: it queues its
// work on the runtime given to the service and returns at once; called on one of that
// runtime's own threads, it starts the work right there. `done` is called exactly once, on a
// runtime worker, with the answer or the error text. Statements run with their values
// bound, never spliced into the query text.
//
// A running statement holds only its own database's connection: the open-database table is
// held just long enough to look the database up, so loading, closing or reopening a database
// never waits for a statement on another one.
//
// Transactions belong to documents (see runtime/bridge/documents.hpp): a statement called for a
// document that leaves a transaction open makes that document its owner, and the transaction is
// rolled back once the owner is no longer current (before the next statement on the
// connection runs, and right away when the service hears of the document's end). A call whose
// document has ended by the time its turn comes does not run (errors::kDocumentGone).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "runtime/async/executor.hpp"
#include "runtime/base/result.hpp"
#include "runtime/bridge/documents.hpp"
#include "runtime/sql/instances.hpp"
#include "runtime/sql/pool.hpp"
#include "runtime/sql/value.hpp"

namespace qel::runtime::sql {

template <class T>
using Completion = std::move_only_function<void(Result<T>)>;

// The owner of a caller that is no document (a native caller): always current.
using bridge::kNoDocument;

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
  // Runs the query with `values` (a JSON array, or null for none) bound in order, for the
  // document `document` (kNoDocument: a caller that is no document).
  void execute(std::string db, std::string query, nlohmann::json values,
               Completion<ExecuteResult> done, std::uint64_t document = kNoDocument);
  // Runs one statement with `values` bound in order and answers its rows.
  void select(std::string db, std::string query, nlohmann::json values, Completion<Rows> done,
              std::uint64_t document = kNoDocument);
  // The same, answered as JSON text (see Connection::select_json).
  void select_json(std::string db, std::string query, nlohmann::json values,
                   Completion<std::string> done, std::uint64_t document = kNoDocument);
  // Closes the database registered under `db`, or every database when `db` is empty, after
  // the statements running on it have ended. Answers true.
  void close(std::optional<std::string> db, Completion<bool> done);
  // Which documents are current. The service starts with numbering of its own; the
  // application's page channel gives it the windows' documents (follow), before any call.
  std::shared_ptr<bridge::Documents> documents() const;
  void follow(std::shared_ptr<bridge::Documents> documents);
  // A document has ended: the transactions it left open are rolled back, once the statements
  // running on their connections have ended. Answers how many were rolled back.
  void roll_back_ended(Completion<std::size_t> done);

  const std::string& identifier() const { return identifier_; }
  async::Executor& runtime() const { return runtime_; }
  // The open-database table, shared with the row cache's open.
  const std::shared_ptr<DbInstances>& instances() const { return instances_; }

 private:
  Service(async::Executor& runtime, std::string identifier, PoolOptions load_pool);

  // Runs `work` with a connection of the database under `db` for `document`. `closed` is the
  // pool that was closed under an earlier try of the same call, if any.
  template <class T>
  void with_connection(std::string db, std::uint64_t document,
                       std::move_only_function<Result<T>(Connection&)> work, Completion<T> done,
                       std::shared_ptr<Pool> closed = nullptr);
  // Looks `db` up in the table; answers its pool or nothing.
  void find_pool(std::string db, std::move_only_function<void(std::shared_ptr<Pool>)> then);

  async::Executor& runtime_;
  const std::string identifier_;
  const PoolOptions load_pool_;
  const std::shared_ptr<DbInstances> instances_;
  mutable std::mutex documents_mutex_;
  std::shared_ptr<bridge::Documents> documents_ = std::make_shared<bridge::Documents>();
};

}  // namespace qel::runtime::sql
