// The launch step of the update worker: removes what an interrupted stage left, records the
// running version if it is the highest yet run, and installs the staged installer of highest
// precedence above that version, if the update service still offers an update.
#pragma once

#include "src/auto_update/update_context.hpp"

namespace qel::app {

// Returns in every case except a successful install, which ends the process.
void install_staged_update(const UpdateContext& context);

}  // namespace qel::app
