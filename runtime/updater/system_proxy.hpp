// The system's proxy choice for an address, as the web engine makes it: the operating
// system's part, defined once in each platform folder (runtime/linux/system_proxy.cpp,
// runtime/windows/system_proxy.cpp).
#pragma once

#include <string_view>

#include "runtime/updater/proxy_route.hpp"

namespace qel::runtime::updater {

// Linux: GIO's proxy resolver (desktop settings, PAC), and the environment's https_proxy /
// all_proxy / no_proxy when the resolver answers direct. Windows: the user's WinHTTP settings
// with WPAD and PAC; the environment does not count there.
// Never fails: a lookup that cannot be made is direct, with the reason in the source text.
ProxyChoice system_proxy_choice(std::string_view url);

}  // namespace qel::runtime::updater
