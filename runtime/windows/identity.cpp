/*
 * Reads who a process runs as from its access token: identity_of opens the token, token_user_sid
 * turns the token's user into SID text, and the session number comes from the process ID.
 * current_identity and process_identity only differ in how they get the process handle.
 */
#include "runtime/windows/identity.hpp"

#include <windows.h>

#include <sddl.h>

#include <cstring>
#include <vector>

#include "runtime/windows/handle.hpp"
#include "runtime/windows/text.hpp"

namespace qel::runtime::windows {
namespace {

Result<std::wstring> token_user_sid(HANDLE token) {
  DWORD size = 0;
  // The first call is expected to fail and only reports the size needed, so a size of zero, not
  // its result, shows a real failure.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) {
    return fail(last_error_text("cannot read the process's user"));
  }
  std::vector<unsigned char> buffer(size);
  if (GetTokenInformation(token, TokenUser, buffer.data(), size, &size) == 0) {
    return fail(last_error_text("cannot read the process's user"));
  }
  TOKEN_USER user{};
  // The struct is copied out of the byte buffer for alignment; its Sid still points into buffer,
  // which lives until the function returns.
  std::memcpy(&user, buffer.data(), sizeof user);
  wchar_t* text = nullptr;
  if (ConvertSidToStringSidW(user.User.Sid, &text) == 0) {
    return fail(last_error_text("cannot name the process's user"));
  }
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}

Result<ProcessIdentity> identity_of(HANDLE process, DWORD process_id) {
  HANDLE raw_token = nullptr;
  if (OpenProcessToken(process, TOKEN_QUERY, &raw_token) == 0) {
    return fail(last_error_text("cannot open the process's token"));
  }
  // The token is closed on every return path.
  const Handle token(raw_token);
  auto sid = token_user_sid(token.get());
  if (!sid) {
    return fail(sid.error());
  }
  ProcessIdentity identity{std::move(*sid), 0};
  if (ProcessIdToSessionId(process_id, &identity.session_id) == 0) {
    return fail(last_error_text("cannot read the process's session"));
  }
  return identity;
}

}  // namespace

Result<ProcessIdentity> current_identity() {
  // GetCurrentProcess gives a pseudo-handle that needs no closing, so it is not wrapped in Handle.
  return identity_of(GetCurrentProcess(), GetCurrentProcessId());
}

Result<ProcessIdentity> process_identity(unsigned long process_id) {
  const Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
  if (!process) {
    return fail(last_error_text("cannot open process " + std::to_string(process_id)));
  }
  return identity_of(process.get(), process_id);
}

}  // namespace qel::runtime::windows
