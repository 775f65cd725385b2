// The names of the single-instance guard's kernel objects: the mutex in the session's namespace
// and the hand-over pipe (pipe names are machine-wide, so the pipe's also carries the session).
// Both carry the application identifier and the user's security identifier.
#pragma once

#include <string>
#include <string_view>

#include "runtime/base/result.hpp"
#include "runtime/windows/identity.hpp"

namespace qel::runtime::windows {

struct InstanceNames {
  std::wstring mutex;  // Local\<identifier>.<user SID>
  std::wstring pipe;   // \\.\pipe\<identifier>.<user SID>.<session>
};

// Fails for an identifier that is empty, holds a slash or a backslash, or is not UTF-8.
Result<InstanceNames> instance_names(std::string_view identifier, const ProcessIdentity& self);

}  // namespace qel::runtime::windows
