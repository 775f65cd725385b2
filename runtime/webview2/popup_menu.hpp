// A page's menu as a Win32 pop-up menu.
#pragma once

#include "runtime/app/native_ui.hpp"
#include "runtime/webview2/sdk.hpp"

namespace qel::runtime::webview2 {

// Builds the menu; each entry's command id is its rid. The caller destroys it.
HMENU build_popup_menu(const MenuModel& model);

// Shows the menu at the screen point (physical pixels) for the window and reports the chosen
// entry; returns once the menu has closed.
void track_popup_menu(HWND owner, const MenuModel& model, POINT at, const MenuChosen& chosen);

}  // namespace qel::runtime::webview2
