// An icon in the Windows notification area (Shell_NotifyIconW), with its own hidden window
// for the shell's callbacks. Left click: the menu when it shows on a left click, else a click
// event; right click: the menu, else a click event. The icon goes with the object.
#pragma once

#include <functional>
#include <memory>

#include "runtime/app/native_ui.hpp"

namespace qel::runtime::webview2 {

Result<std::unique_ptr<TrayIcon>> create_notify_icon(
    const TraySettings& settings, std::function<void(const TrayEvent&)> on_event);

}  // namespace qel::runtime::webview2
