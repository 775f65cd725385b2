// The SDK's loader, WebView2Loader.dll, from the program's own folder: it finds the installed
// WebView2 Runtime and starts the engine.
#pragma once

#include "runtime/base/result.hpp"
#include "runtime/webview2/sdk.hpp"

namespace qel::runtime::webview2 {

using CreateEnvironmentWithOptions = HRESULT(STDAPICALLTYPE*)(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// Loads the DLL from the folder of the program only (never from the current folder or PATH,
// where anyone could put one) and answers its CreateCoreWebView2EnvironmentWithOptions.
Result<CreateEnvironmentWithOptions> load_loader();

}  // namespace qel::runtime::webview2
