#include "runtime/sql/service.hpp"

#include <system_error>
#include <utility>

#include "runtime/sql/data_dir.hpp"
#include "runtime/sql/errors.hpp"

namespace qel::runtime::sql {

PoolOptions default_pool_options() {
  using std::chrono::minutes;
  PoolOptions options;
  options.max_connections = 1;
  options.min_connections = 0;
  options.idle_timeout = minutes(10);
  options.max_lifetime = minutes(30);
  options.acquire_timeout = std::chrono::seconds(30);
  return options;
}

ConnectOptions default_connect_options(std::filesystem::path file) {
  ConnectOptions options;
  options.file = std::move(file);
  return options;
}

std::shared_ptr<Service> Service::create(async::Executor& runtime, std::string identifier,
                                         PoolOptions load_pool) {
  return std::shared_ptr<Service>(new Service(runtime, std::move(identifier), load_pool));
}

Service::Service(async::Executor& runtime, std::string identifier, PoolOptions load_pool)
    : runtime_(runtime),
      identifier_(std::move(identifier)),
      load_pool_(load_pool),
      instances_(std::make_shared<DbInstances>(runtime)) {}

template <class T>
void Service::with_connection(std::string db, std::move_only_function<Result<T>(Connection&)> work,
                              Completion<T> done) {
  runtime_.post([self = shared_from_this(), db = std::move(db), work = std::move(work),
                 done = std::move(done)]() mutable {
    self->instances_->read([db = std::move(db), work = std::move(work),
                            done = std::move(done)](DbInstances::ReadGuard table) mutable {
      const auto found = table->find(db);
      if (found == table->end()) {
        table.unlock();
        done(fail(errors::not_loaded(db)));
        return;
      }
      // The table stays held while the statement runs: a reopen or close of any database
      // waits for running statements instead of pulling a pool from under them.
      const std::shared_ptr<Pool> pool = found->second;
      Result<T> outcome = [&]() -> Result<T> {
        auto lease = pool->acquire();
        if (!lease) {
          return fail(lease.error());
        }
        return work(**lease);
      }();
      table.unlock();
      done(std::move(outcome));
    });
  });
}

void Service::load(std::string db, Completion<std::string> done) {
  runtime_.post([self = shared_from_this(), db = std::move(db), done = std::move(done)]() mutable {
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
    std::error_code error;
    std::filesystem::create_directories(*directory, error);
    if (error) {
      done(fail(error.message()));
      return;
    }
    self->instances_->write([self, db = std::move(db), file = std::move(*file),
                             done = std::move(done)](DbInstances::WriteGuard table) mutable {
      if (!table->contains(db)) {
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
                      Completion<ExecuteResult> done) {
  with_connection<ExecuteResult>(
      std::move(db),
      [query = std::move(query), values = std::move(values)](Connection& connection) {
        return connection.execute(query, values);
      },
      std::move(done));
}

void Service::select(std::string db, std::string query, nlohmann::json values,
                     Completion<Rows> done) {
  with_connection<Rows>(
      std::move(db),
      [query = std::move(query), values = std::move(values)](Connection& connection) {
        return connection.select(query, values);
      },
      std::move(done));
}

void Service::rollback_open_transactions(Completion<std::size_t> done) {
  runtime_.post([self = shared_from_this(), done = std::move(done)]() mutable {
    self->instances_->write([done = std::move(done)](DbInstances::WriteGuard table) mutable {
      // Statements hold the table while they run, so every connection is idle now.
      std::size_t rolled_back = 0;
      for (const auto& [name, pool] : *table) {
        rolled_back += pool->rollback_idle_transactions();
      }
      table.unlock();
      done(rolled_back);
    });
  });
}

void Service::close(std::optional<std::string> db, Completion<bool> done) {
  runtime_.post([self = shared_from_this(), db = std::move(db), done = std::move(done)]() mutable {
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
            closing.push_back(std::move(found->second));
            table->erase(found);
          } else {
            for (auto& [name, pool] : *table) {
              closing.push_back(std::move(pool));
            }
            table->clear();
          }
          // Statements hold the table while they run, so no connection is lent out now.
          for (const auto& pool : closing) {
            pool->close();
          }
          table.unlock();
          done(true);
        });
  });
}

}  // namespace qel::runtime::sql
