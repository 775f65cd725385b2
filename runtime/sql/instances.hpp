// The open-database table: connection string (compared exactly) -> the pool of that
// database, behind the asynchronous read-write lock. The service's statements hold it for
// reading while they run; load, close and the row cache's open hold it for writing.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "runtime/async/rw_lock.hpp"
#include "runtime/sql/pool.hpp"

namespace qel::runtime::sql {

using DatabaseMap = std::map<std::string, std::shared_ptr<Pool>, std::less<>>;
using DbInstances = async::AsyncRwLock<DatabaseMap>;

}  // namespace qel::runtime::sql
