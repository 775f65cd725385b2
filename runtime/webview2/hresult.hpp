// HRESULTs as the runtime's error values.
#pragma once

#include <string>
#include <string_view>

#include "runtime/base/result.hpp"
#include "runtime/webview2/sdk.hpp"

namespace qel::runtime::webview2 {

// "<what>: <the system's message for the code> (0x8007xxxx)".
std::string hresult_text(std::string_view what, HRESULT code);

// Nothing on success; the text above on failure.
Result<> check(HRESULT code, std::string_view what);

}  // namespace qel::runtime::webview2
