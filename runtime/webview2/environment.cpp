/*
 * Finds the engine's data folder and creates the WebView2 environment synchronously. The SDK's
 * asynchronous creation is started with options built from the request, and the calling thread
 * pumps messages until the completion handler reports. Every failure is returned prefixed with the
 * same message.
 */
#include "runtime/webview2/environment.hpp"

#include "runtime/os/paths.hpp"
#include "runtime/webview2/callback.hpp"
#include "runtime/webview2/environment_options.hpp"
#include "runtime/webview2/hresult.hpp"
#include "runtime/webview2/loader.hpp"
#include "runtime/windows/text.hpp"

namespace qel::runtime::webview2 {

Result<std::filesystem::path> engine_data_folder(std::string_view identifier) {
  auto local = paths::local_data_dir(identifier);
  if (!local) {
    return fail(local.error());
  }
  return *local / "EBWebView";
}

Result<ComPtr<ICoreWebView2Environment>> create_environment(const EnvironmentRequest& request) {
  constexpr std::string_view kWhat = "cannot start the WebView2 engine";
  auto create = load_loader();
  if (!create) {
    return fail(std::string(kWhat) + ": " + create.error());
  }
  auto arguments = windows::to_wide(request.arguments);
  auto language = windows::to_wide(request.language);
  if (!arguments || !language) {
    return fail(std::string(kWhat) + ": the engine arguments are not UTF-8");
  }
  const auto options = make_com<ICoreWebView2EnvironmentOptions, EnvironmentOptions>(
      std::move(*arguments), std::move(*language), request.browser_extensions);

  // These locals are written by the completion handler through its reference capture. The loop
  // below reads them.
  bool answered = false;
  HRESULT outcome = E_PENDING;
  ComPtr<ICoreWebView2Environment> environment;
  const auto handler = callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [&](HRESULT code, ICoreWebView2Environment* created) {
        outcome = code;
        if (SUCCEEDED(code)) {
          // retain adds a reference of our own, because the argument's reference stays with the
          // engine.
          environment = ComPtr<ICoreWebView2Environment>::retain(created);
        }
        answered = true;
        return S_OK;
      });
  const HRESULT started =
      (*create)(nullptr, request.user_data_folder.c_str(), options.get(), handler.get());
  if (auto checked = check(started, kWhat); !checked) {
    return fail(checked.error());
  }
  // The engine answers through this thread's messages.
  MSG message;
  // GetMessageW returns 0 on WM_QUIT and -1 on error; either ends the wait, leaving answered
  // false.
  while (!answered && GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  if (!answered) {
    // A WM_QUIT ended the wait: put it back for the loop that will look for it.
    PostQuitMessage(static_cast<int>(message.wParam));
    return fail(std::string(kWhat) + ": the program was asked to end");
  }
  if (auto checked = check(outcome, kWhat); !checked) {
    return fail(checked.error());
  }
  // A success code that comes without an object is still a failure.
  if (!environment) {
    return fail(std::string(kWhat) + ": the engine gave no environment");
  }
  return environment;
}

}  // namespace qel::runtime::webview2
