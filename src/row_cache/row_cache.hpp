// open_row_cache: turns a connection string "sqlite:<cache name>.sqlite" into the file
// "<cache name>.sqlite" in the application-data directory, opens it with a pool of exactly one
// connection and registers it in the SQL database service's open-database table under that
// string. The page then reaches the cache through the service's execute, select and close
// with the same string.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "runtime/app/app.hpp"
#include "runtime/app/config.hpp"
#include "runtime/sql/instances.hpp"
#include "runtime/sql/pool.hpp"
#include "runtime/sql/service.hpp"

namespace qel::app::row_cache {

// The rejection for every connection string that does not name a cache.
inline constexpr std::string_view kInvalidUrl = "row_cache_invalid_url";

// "sqlite:", then one or more ASCII letters, digits, '-' or '_', then ".sqlite"; prefix and
// suffix compared byte for byte.
bool is_valid_connection_string(std::string_view db);

// The fixed pool of a cache: one connection, no idle timeout, no maximum lifetime, callers
// wait up to 30 s for the connection.
runtime::sql::PoolOptions pool_options();

// Opens the cache named by `db` and answers `db`; runs on the async runtime of `instances`
// (the call returns at once, `done` is called once on a runtime worker). Any entry already
// registered under `db`, opened here or by the service's load, is closed and replaced.
void open_row_cache(const runtime::App& app, std::shared_ptr<runtime::sql::DbInstances> instances,
                    std::string db, runtime::sql::Completion<std::string> done);
// The same with the application's configuration, and the pool settings given (tests use a
// short wait for the connection).
void open_row_cache(const runtime::Config& config,
                    std::shared_ptr<runtime::sql::DbInstances> instances, std::string db,
                    runtime::sql::Completion<std::string> done,
                    runtime::sql::PoolOptions pool = pool_options());

}  // namespace qel::app::row_cache
