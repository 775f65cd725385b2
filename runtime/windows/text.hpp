// Text at the Windows API boundary: the runtime speaks UTF-8, the wide Windows API UTF-16.
#pragma once

#include <string>
#include <string_view>

#include "runtime/base/result.hpp"

namespace qel::runtime::windows {

// UTF-8 to UTF-16; fails on bytes that are not UTF-8 (nothing is replaced).
Result<std::wstring> to_wide(std::string_view utf8);
// UTF-16 to UTF-8; fails on unpaired surrogates (nothing is replaced).
Result<std::string> to_utf8(std::wstring_view wide);

// The system's own text for an error code, without its closing full stop; empty when the
// system has none.
std::string system_message(unsigned long code);

// "<what>: <the system's message for the error code> (<code>)".
std::string error_text(std::string_view what, unsigned long code);
// The same for the calling thread's last error.
std::string last_error_text(std::string_view what);

}  // namespace qel::runtime::windows
