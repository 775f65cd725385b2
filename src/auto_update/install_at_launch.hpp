// The launch step of the update worker: installs the newest staged installer that is newer
// than the running version, if the update service still offers an update.
#pragma once

#include "src/auto_update/update_context.hpp"

namespace qel::app {

// Returns in every case except a successful install, which ends the process.
void install_staged_update(const UpdateContext& context);

}  // namespace qel::app
