#include "src/row_cache/row_cache.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "runtime/sql/data_dir.hpp"

namespace qel::app::row_cache {
namespace {

constexpr std::string_view kPrefix = "sqlite:";
constexpr std::string_view kSuffix = ".sqlite";

bool is_cache_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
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
  // the strings whose name holds a character outside the set, invalid UTF-8 included.
  return !name.empty() && std::all_of(name.begin(), name.end(), is_cache_name_char);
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
  runtime.post([identifier = config.identifier, instances = std::move(instances),
                db = std::move(db), done = std::move(done), pool]() mutable {
    // 1. The application-data directory.
    auto directory = runtime::sql::app_data_dir(identifier);
    if (!directory) {
      done(runtime::fail(directory.error()));
      return;
    }
    // 2. Validation, before anything is created.
    if (!is_valid_connection_string(db)) {
      done(runtime::fail(std::string(kInvalidUrl)));
      return;
    }
    // 3. The cache file: the string without its "sqlite:" prefix.
    std::filesystem::path file = *directory / db.substr(kPrefix.size());
    // 4. The directory, with missing parents.
    std::error_code error;
    std::filesystem::create_directories(*directory, error);
    if (error) {
      done(runtime::fail(error.message()));
      return;
    }
    // 5. The table, exclusively, until the new pool is in it or opening it failed.
    instances->write([instances, db = std::move(db), file = std::move(file), done = std::move(done),
                      pool](runtime::sql::DbInstances::WriteGuard table) mutable {
      // 6. An entry under exactly this string is closed and dropped, whoever opened it.
      if (const auto found = table->find(db); found != table->end()) {
        const std::shared_ptr<runtime::sql::Pool> previous = std::move(found->second);
        table->erase(found);
        previous->close();
      }
      // 7, 8. The one-connection pool, with its connection opened now.
      auto opened = runtime::sql::Pool::open(runtime::sql::default_connect_options(file), pool);
      if (!opened) {
        table.unlock();
        done(runtime::fail(opened.error()));
        return;
      }
      // 9, 10.
      table->emplace(db, std::move(*opened));
      table.unlock();
      done(std::move(db));
    });
  });
}

}  // namespace qel::app::row_cache
