// The page's download operations: `download:cancel` and `download:show`, each taking the
// download's `id` and answering for the calling window's current document only.
#pragma once

#include "runtime/bridge/bridge.hpp"
#include "runtime/downloads/downloads.hpp"

namespace qel::runtime::downloads {

void add_page_operations(bridge::Bridge& bridge, Downloads& downloads);

}  // namespace qel::runtime::downloads
