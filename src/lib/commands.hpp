// The application's own commands, served to pages through the bridge.
#pragma once

#include <memory>

#include "runtime/app/app.hpp"
#include "runtime/sql/service.hpp"

namespace qel::app {

// The commands, with the SQL database service the row cache opens its files through.
runtime::CommandTable command_table(const std::shared_ptr<runtime::sql::Service>& sql);

}  // namespace qel::app
