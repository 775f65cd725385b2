// The Windows form of the scheme registration: the per-user class registration of a URL
// scheme in the registry.
#pragma once

#include <memory>
#include <string>

#include "runtime/launch/deep_link.hpp"

namespace qel::runtime::windows {

// Under HKEY_CURRENT_USER\Software\Classes\<scheme>: the key's default value
// "URL:<identifier> protocol" and an empty "URL Protocol" value; DefaultIcon's default value
// "<executable>,0"; shell\open\command's default value "\"<executable>\" \"%1\"". The
// executable is `executable`'s (unset: the running one), in its plain form. Every registration
// rewrites all four.
std::unique_ptr<SchemeRegistry> make_registry_scheme_registry(std::string identifier,
                                                              ExecutableSource executable = {});

}  // namespace qel::runtime::windows
