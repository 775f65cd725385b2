// The calls that reached a part of the SDK's interfaces the stand-in engine does not support.
#pragma once

// clang-format off
#include <windows.h>
#include <objbase.h>
#include <WebView2.h>
// clang-format on

#include <string>
#include <vector>

namespace qel::stand_in {

// Records the call ("ICoreWebView2::Reload") and answers E_NOTIMPL.
HRESULT unimplemented(const char* call);
std::vector<std::string> unimplemented_calls();

}  // namespace qel::stand_in
