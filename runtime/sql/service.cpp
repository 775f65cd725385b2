/*
 * Runs the page database operations on the runtime: each one looks its database up in the shared
 * table, lets go of the table, then works only through that database's pool. execute, select and
 * select_json share with_connection, which queues the statement on the pool, rolls back a
 * transaction left by an ended document, runs the statement, records the new transaction owner,
 * gives the connection back and then answers. If the pool was closed meanwhile, it tries again on
 * whatever pool now holds the name. load and close change the table under its write guard, and
 * roll_back_ended visits every pool in turn.
 */
#include "runtime/sql/service.hpp"

#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "runtime/sql/data_dir.hpp"
#include "runtime/sql/errors.hpp"

namespace qel::runtime::sql {

PoolOptions default_pool_options() {
  using std::chrono::minutes;
  // One connection and no minimum, so after ten idle minutes nothing stays open, and the next
  // borrow opens a fresh connection.
  PoolOptions options;
  options.max_connections = 1;
  options.min_connections = 0;
  options.idle_timeout = minutes(10);
  options.max_lifetime = minutes(30);
  options.acquire_timeout = std::chrono::seconds(30);
  return options;
}

ConnectOptions default_connect_options(std::filesystem::path file) {
  // Only the file is set; every other setting keeps ConnectOptions' initial value.
  ConnectOptions options;
  options.file = std::move(file);
  return options;
}

std::shared_ptr<Service> Service::create(async::Executor& runtime, std::string identifier,
                                         PoolOptions load_pool) {
  // Plain new because the constructor is private and make_shared could not reach it.
  return std::shared_ptr<Service>(new Service(runtime, std::move(identifier), load_pool));
}

Service::Service(async::Executor& runtime, std::string identifier, PoolOptions load_pool)
    : runtime_(runtime),
      identifier_(std::move(identifier)),
      load_pool_(load_pool),
      instances_(std::make_shared<DbInstances>(runtime)) {}

void Service::find_pool(std::string db, std::move_only_function<void(std::shared_ptr<Pool>)> then) {
  instances_->read(
      [db = std::move(db), then = std::move(then)](DbInstances::ReadGuard table) mutable {
        // The shared_ptr is copied before the guard is released, so the pool stays alive for the
        // caller even if a close erases it from the table right after.
        const auto found = table->find(db);
        std::shared_ptr<Pool> pool = found == table->end() ? nullptr : found->second;
        // Released before `then` runs, so the caller's work never holds the table.
        table.unlock();
        then(std::move(pool));
      });
}

template <class T>
void Service::with_connection(std::string db, std::uint64_t document,
                              std::move_only_function<Result<T>(Connection&)> work,
                              Completion<T> done, std::shared_ptr<Pool> closed) {
  // shared_from_this keeps the service alive until the call has answered.
  runtime_.dispatch([self = shared_from_this(), db = std::move(db), document,
                     work = std::move(work), done = std::move(done),
                     closed = std::move(closed)]() mutable {
    self->find_pool(db, [self, db, document, work = std::move(work), done = std::move(done),
                         closed = std::move(closed)](const std::shared_ptr<Pool>& pool) mutable {
      // The table is released: the statement holds only its own pool.
      if (pool == nullptr) {
        done(fail(errors::not_loaded(db)));
        return;
      }
      // Still the pool that was closed under this call: no reopen has replaced it.
      if (pool == closed) {
        done(fail(std::string(errors::kPoolClosed)));
        return;
      }
      Pool::serve(pool, self->runtime_,
                  [self, db = std::move(db), document, work = std::move(work),
                   done = std::move(done), pool](Result<Pool::Lease> lease) mutable {
                    // Computed in an immediately invoked lambda so that every early return still
                    // gets past the lease release and the retry check below.
                    Result<T> outcome = [&]() -> Result<T> {
                      if (!lease) {
                        return fail(lease.error());
                      }
                      Connection& connection = **lease;
                      // One snapshot of the document set serves both liveness checks of this use.
                      const auto documents = self->documents();
                      // A transaction whose document has ended is not the caller's to join.
                      if (connection.in_transaction() &&
                          !documents->alive(connection.transaction_owner())) {
                        // Runs before any check of this call's own document, so a dead owner's
                        // transaction never stays open even when this call is refused.
                        connection.rollback();
                      }
                      // Nor does a call the ended document made before it ended run now: on
                      // its own it would commit part of the transaction just rolled back.
                      if (!documents->alive(document)) {
                        return fail(std::string(errors::kDocumentGone));
                      }
                      // Owner rules. For example, document 7 runs BEGIN (false, then true), so the
                      // owner becomes 7. An INSERT inside it (true, then true) leaves the owner at
                      // 7, and COMMIT (true, then false) clears it to kNoDocument.
                      const bool was_in_transaction = connection.in_transaction();
                      Result<T> answer = work(connection);
                      if (!connection.in_transaction()) {
                        connection.set_transaction_owner(kNoDocument);
                      } else if (!was_in_transaction) {
                        connection.set_transaction_owner(document);
                      }
                      return answer;
                    }();
                    {
                      // The connection goes back before the answer.
                      const auto given_back = std::move(lease);
                    }
                    // A pool closed while this call waited for its connection may have been
                    // replaced by a reopen: the call then runs on the database registered
                    // under `db` now, if any, for as long as each try finds a newer pool.
                    if (!outcome && outcome.error() == errors::kPoolClosed) {
                      // The earlier pool goes in as `closed`, and work and done move into the new
                      // try, so done is still called only once.
                      self->with_connection<T>(std::move(db), document, std::move(work),
                                               std::move(done), pool);
                      return;
                    }
                    done(std::move(outcome));
                  });
    });
  });
}

void Service::load(std::string db, Completion<std::string> done) {
  runtime_.dispatch(
      [self = shared_from_this(), db = std::move(db), done = std::move(done)]() mutable {
        // Directory, file name and directory creation are all checked before the table is touched,
        // so a failed load leaves the table unchanged.
        auto directory = app_data_dir(self->identifier_);
        if (!directory) {
          done(fail(directory.error()));
          return;
        }
        auto file = database_file(*directory, db);
        if (!file) {
          done(fail(file.error()));
          return;
        }
        if (auto made = make_private_dir(*directory); !made) {
          done(fail(made.error()));
          return;
        }
        self->instances_->write([self, db = std::move(db), file = std::move(*file),
                                 done = std::move(done)](DbInstances::WriteGuard table) mutable {
          // Checked under the write guard, before the name is looked up.
          if (!has_room_for(*table, db)) {
            table.unlock();
            done(fail(errors::too_many_databases(kMaxOpenDatabases)));
            return;
          }
          // An existing entry is kept, and the file path computed here goes unused; the answer is
          // still `db`.
          if (!table->contains(db)) {
            // Opened while the write guard is held, so a file that cannot be opened is never
            // registered; other table users wait during the open.
            auto pool = Pool::open(default_connect_options(std::move(file)), self->load_pool_);
            if (!pool) {
              table.unlock();
              done(fail(pool.error()));
              return;
            }
            table->emplace(db, std::move(*pool));
          }
          table.unlock();
          done(std::move(db));
        });
      });
}

void Service::execute(std::string db, std::string query, nlohmann::json values,
                      Completion<ExecuteResult> done, std::uint64_t document) {
  with_connection<ExecuteResult>(
      std::move(db), document,
      [query = std::move(query), values = std::move(values)](Connection& connection) {
        return connection.execute(query, values);
      },
      std::move(done));
}

void Service::select(std::string db, std::string query, nlohmann::json values,
                     Completion<Rows> done, std::uint64_t document) {
  with_connection<Rows>(
      std::move(db), document,
      [query = std::move(query), values = std::move(values)](Connection& connection) {
        return connection.select(query, values);
      },
      std::move(done));
}

void Service::select_json(std::string db, std::string query, nlohmann::json values,
                          Completion<std::string> done, std::uint64_t document) {
  with_connection<std::string>(
      std::move(db), document,
      [query = std::move(query), values = std::move(values)](Connection& connection) {
        return connection.select_json(query, values);
      },
      std::move(done));
}

std::shared_ptr<bridge::Documents> Service::documents() const {
  // Returns a copy under the lock, so a concurrent follow can swap the set while callers keep
  // using the one they got.
  const std::scoped_lock lock(documents_mutex_);
  return documents_;
}

void Service::follow(std::shared_ptr<bridge::Documents> documents) {
  const std::scoped_lock lock(documents_mutex_);
  documents_ = std::move(documents);
}

void Service::roll_back_ended(Completion<std::size_t> done) {
  runtime_.post([self = shared_from_this(), done = std::move(done)]() mutable {
    self->instances_->read([self, done = std::move(done)](DbInstances::ReadGuard table) mutable {
      // The pools are copied out so the guard can be released before any of them is served.
      std::vector<std::shared_ptr<Pool>> pools;
      for (const auto& [name, pool] : *table) {
        pools.push_back(pool);
      }
      table.unlock();
      // Each connection in its turn, once the statements before have ended.
      struct Tally {
        std::mutex mutex;
        std::size_t left;
        std::size_t rolled_back = 0;
        Completion<std::size_t> done;
      };
      auto tally = std::make_shared<Tally>();
      tally->left = pools.size();
      tally->done = std::move(done);
      // With no pools no use would ever run, so done is answered here with zero.
      if (pools.empty()) {
        tally->done(std::size_t{0});
        return;
      }
      for (const auto& pool : pools) {
        Pool::serve(pool, self->runtime_, [self, tally](Result<Pool::Lease> lease) {
          // The checks short-circuit: rollback runs only on a leased connection inside a
          // transaction whose owner has ended. A failed lease or a failed rollback counts as none
          // but still counts down.
          const bool rolled_back = lease && (*lease)->in_transaction() &&
                                   !self->documents()->alive((*lease)->transaction_owner()) &&
                                   (*lease)->rollback();
          bool last = false;
          {
            const std::scoped_lock lock(tally->mutex);
            tally->rolled_back += rolled_back ? 1 : 0;
            // For example, with three pools, left goes 3, 2, 1, 0; only the use that reaches zero
            // answers, with the total.
            last = --tally->left == 0;
          }
          if (last) {
            // Called outside the tally mutex.
            tally->done(tally->rolled_back);
          }
        });
      }
    });
  });
}

void Service::close(std::optional<std::string> db, Completion<bool> done) {
  runtime_.dispatch(
      [self = shared_from_this(), db = std::move(db), done = std::move(done)]() mutable {
        self->instances_->write(
            [db = std::move(db), done = std::move(done)](DbInstances::WriteGuard table) mutable {
              std::vector<std::shared_ptr<Pool>> closing;
              if (db.has_value()) {
                const auto found = table->find(*db);
                if (found == table->end()) {
                  table.unlock();
                  done(fail(errors::not_loaded(*db)));
                  return;
                }
                // The pointer is moved out before the erase, so the entry's pool is not destroyed
                // with it.
                closing.push_back(std::move(found->second));
                table->erase(found);
              } else {
                for (auto& [name, pool] : *table) {
                  closing.push_back(std::move(pool));
                }
                table->clear();
              }
              // Unlocked before closing, so loads and lookups wait for no statement. A call queued
              // on a closed pool gets kPoolClosed and retries against the table as it stands now.
              table.unlock();
              // Waits for the statements running on these databases only.
              for (const auto& pool : closing) {
                pool->close();
              }
              // Every pool in `closing` has finished close() by now, including the case where it
              // was empty.
              done(true);
            });
      });
}

}  // namespace qel::runtime::sql
