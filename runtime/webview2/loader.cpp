#include "runtime/webview2/loader.hpp"

#include "runtime/windows/text.hpp"

namespace qel::runtime::webview2 {

Result<CreateEnvironmentWithOptions> load_loader() {
  // Loaded for the rest of the process: the engine calls back into it.
  HMODULE loader =
      LoadLibraryExW(L"WebView2Loader.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
  if (loader == nullptr) {
    return fail(windows::last_error_text("cannot load WebView2Loader.dll"));
  }
  FARPROC function = GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions");
  if (function == nullptr) {
    return fail(windows::last_error_text(
        "WebView2Loader.dll has no CreateCoreWebView2EnvironmentWithOptions"));
  }
  // A function pointer of the loader's own signature, as the SDK declares it.
  return reinterpret_cast<CreateEnvironmentWithOptions>(reinterpret_cast<void*>(function));
}

}  // namespace qel::runtime::webview2
