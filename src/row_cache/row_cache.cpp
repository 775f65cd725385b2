#include "src/row_cache/row_cache.hpp"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "runtime/sql/data_dir.hpp"
#include "runtime/sql/errors.hpp"

namespace qel::app::row_cache {
namespace {

constexpr std::string_view kPrefix = "sqlite:";
constexpr std::string_view kSuffix = ".sqlite";

bool is_cache_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// 5 to 10, without holding up the other databases while a statement on this one ends: the
// new pool takes the place of the entry under `db`, in any letter case (whoever opened it), at
// once, and its connection is opened once the old pool has been closed (which waits for the
// statements running on it). Calls for `db` meanwhile wait for the new connection.
void replace_and_open(const std::shared_ptr<runtime::sql::DbInstances>& instances, std::string db,
                      std::filesystem::path file, runtime::sql::PoolOptions pool,
                      runtime::sql::Completion<std::string> done) {
  auto& table_lock = *instances;
  table_lock.write([instances, db = std::move(db), file = std::move(file), pool,
                    done = std::move(done)](runtime::sql::DbInstances::WriteGuard table) mutable {
    if (!runtime::sql::has_room_for(*table, db)) {
      table.unlock();
      done(
          runtime::fail(runtime::sql::errors::too_many_databases(runtime::sql::kMaxOpenDatabases)));
      return;
    }
    std::shared_ptr<runtime::sql::Pool> previous;
    if (const auto found = table->find(db); found != table->end()) {
      previous = std::move(found->second);
      table->erase(found);
    }
    auto fresh =
        runtime::sql::Pool::opening(runtime::sql::default_connect_options(std::move(file)), pool);
    table->emplace(db, fresh);
    table.unlock();
    if (previous != nullptr) {
      previous->close();
    }
    if (auto opened = fresh->finish_opening(); !opened) {
      instances->write([db, fresh, done = std::move(done), error = opened.error()](
                           runtime::sql::DbInstances::WriteGuard again) mutable {
        if (const auto found = again->find(db); found != again->end() && found->second == fresh) {
          again->erase(found);
        }
        again.unlock();
        done(runtime::fail(std::move(error)));
      });
      return;
    }
    done(std::move(db));
  });
}

}  // namespace

bool is_valid_connection_string(std::string_view db) {
  if (db.size() < kPrefix.size() || !db.starts_with(kPrefix)) {
    return false;
  }
  if (db.size() - kPrefix.size() < kSuffix.size() || !db.ends_with(kSuffix)) {
    return false;
  }
  const std::string_view name =
      db.substr(kPrefix.size(), db.size() - kPrefix.size() - kSuffix.size());
  // Every byte of a non-ASCII character is at least 0x80, so checking bytes rejects exactly
  // the strings whose name holds a character outside the set, invalid UTF-8 included. A
  // Windows device name would open the device there, not a file.
  return !name.empty() && std::all_of(name.begin(), name.end(), is_cache_name_char) &&
         !runtime::sql::is_reserved_device_name(name);
}

runtime::sql::PoolOptions pool_options() {
  runtime::sql::PoolOptions options;
  options.max_connections = 1;
  options.min_connections = 0;
  options.idle_timeout = std::nullopt;
  options.max_lifetime = std::nullopt;
  options.acquire_timeout = std::chrono::seconds(30);
  return options;
}

void open_row_cache(const runtime::App& app, std::shared_ptr<runtime::sql::DbInstances> instances,
                    std::string db, runtime::sql::Completion<std::string> done) {
  open_row_cache(app.config(), std::move(instances), std::move(db), std::move(done));
}

void open_row_cache(const runtime::Config& config,
                    std::shared_ptr<runtime::sql::DbInstances> instances, std::string db,
                    runtime::sql::Completion<std::string> done, runtime::sql::PoolOptions pool) {
  auto& runtime = instances->executor();
  runtime.dispatch([identifier = config.identifier, instances = std::move(instances),
                    db = std::move(db), done = std::move(done), pool]() mutable {
    // The application-data directory.
    auto directory = runtime::sql::app_data_dir(identifier);
    if (!directory) {
      done(runtime::fail(directory.error()));
      return;
    }
    // The string is checked before anything is created.
    if (!is_valid_connection_string(db)) {
      done(runtime::fail(std::string(kInvalidUrl)));
      return;
    }
    // The cache file: the string without its "sqlite:" prefix, in the letter case of a file
    // already there.
    std::filesystem::path file =
        runtime::sql::existing_spelling(*directory, db.substr(kPrefix.size()));
    // The directory, with missing parents, private to the user.
    if (auto made = runtime::sql::make_private_dir(*directory); !made) {
      done(runtime::fail(made.error()));
      return;
    }
    replace_and_open(instances, std::move(db), std::move(file), pool, std::move(done));
  });
}

}  // namespace qel::app::row_cache
