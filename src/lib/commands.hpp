// The application's own commands, served to pages through the bridge.
#pragma once

#include <memory>

#include "runtime/async/executor.hpp"
#include "runtime/bridge/bridge.hpp"
#include "runtime/sql/service.hpp"

namespace qel::app {

// The commands, with the SQL database service the row cache opens its files through.
// Task commands run on `executor`.
runtime::bridge::CommandTable command_table(const std::shared_ptr<runtime::sql::Service>& sql,
                                            runtime::async::Executor& executor);

}  // namespace qel::app
