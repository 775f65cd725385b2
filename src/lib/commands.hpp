// The application's own commands, served to pages through the bridge.
#pragma once

#include "runtime/bridge/bridge.hpp"

namespace qel::app {

runtime::bridge::CommandTable command_table();

}  // namespace qel::app
