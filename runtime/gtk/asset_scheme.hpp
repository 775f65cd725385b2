// Serves the built-in assets on the custom-scheme form of the local asset origin.
#pragma once

#include <webkit2/webkit2.h>

#include "runtime/app/backend.hpp"

namespace qel::runtime::gtk {

// Registers `scheme` on the context. Only the host "localhost" is served; the rest is 404.
void register_asset_scheme(WebKitWebContext* context, const char* scheme, BackendHost& host);

}  // namespace qel::runtime::gtk
