// Installing the offered update at once, when a page asks for it.
#pragma once

#include "runtime/base/result.hpp"
#include "src/auto_update/update_context.hpp"

namespace qel::app {

// Asks the update service afresh. Nothing offered: succeeds and does nothing else. Offered:
// fails unless the version is above the highest version run here; installs the installer
// staged for exactly the offered version, else downloads it (telling context.progress) and
// verifies it; a successful install ends the process. Fails with the first error met.
runtime::Result<> install_now(const UpdateContext& context);

}  // namespace qel::app
