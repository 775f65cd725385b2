// Who a process runs as: its user's security identifier and its logon session's number.
#pragma once

#include <string>

#include "runtime/base/result.hpp"

namespace qel::runtime::windows {

struct ProcessIdentity {
  std::wstring user_sid;  // string form, "S-1-5-21-…"
  unsigned long session_id = 0;
  friend bool operator==(const ProcessIdentity&, const ProcessIdentity&) = default;
};

// This process's user and session.
Result<ProcessIdentity> current_identity();

// Another process's user and session, read from its access token (the kernel's record, not
// anything the process says of itself).
Result<ProcessIdentity> process_identity(unsigned long process_id);

}  // namespace qel::runtime::windows
