// The engine environment that every window of the process shares.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "runtime/base/result.hpp"
#include "runtime/webview2/com_ptr.hpp"
#include "runtime/webview2/sdk.hpp"

namespace qel::runtime::webview2 {

struct EnvironmentRequest {
  // Where the engine keeps the user's cookies, storage and caches.
  std::filesystem::path user_data_folder;
  // The engine's command-line switches, as the product defines them.
  std::string arguments;
  // The user's languages, most preferred first ("de-DE"); empty for the system's.
  std::string language;
  bool browser_extensions = false;
};

// The engine's per-user data: LocalAppData\<identifier>\EBWebView.
Result<std::filesystem::path> engine_data_folder(std::string_view identifier);

// Starts the engine through the SDK's loader and waits for it, running the calling thread's
// messages meanwhile. Fails with the engine's reason (no WebView2 Runtime installed, a
// user-data folder it cannot use, ...).
Result<ComPtr<ICoreWebView2Environment>> create_environment(const EnvironmentRequest& request);

}  // namespace qel::runtime::webview2
