// Starting the engine anew after its browser process ended, which takes every webview with it.
#pragma once

#include <memory>
#include <vector>

#include "runtime/webview2/environment.hpp"
#include "runtime/webview2/web_window.hpp"

namespace qel::runtime::webview2 {

// Makes a new environment for `context` and has every open window make its webview again.
// When the engine cannot start, says so (standard error and a message box) and closes the
// windows, which ends the program: a window without its webview shows nothing.
void restart_engine(WindowContext& context, const EnvironmentRequest& request,
                    const std::vector<std::weak_ptr<WebView2Window>>& open_windows);

}  // namespace qel::runtime::webview2
