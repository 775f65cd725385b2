// An icon in the notification area of a Linux desktop, through the StatusNotifierItem
// protocol on the session bus, with its menu through the dbusmenu protocol. The item
// registers with the desktop's StatusNotifierWatcher and goes when the object is destroyed
// (or with the process: its bus name goes with the connection).
#pragma once

#include <functional>
#include <memory>

#include "runtime/app/native_ui.hpp"

namespace qel::runtime::gtk {

Result<std::unique_ptr<TrayIcon>> create_status_notifier(
    const TraySettings& settings, std::function<void(const TrayEvent&)> on_event);

}  // namespace qel::runtime::gtk
