// The navigation hook of every webview and the new-window hook of the main window.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "runtime/app/app.hpp"
#include "runtime/app/window.hpp"
#include "runtime/base/geometry.hpp"
#include "src/lib/popup_allowance.hpp"

namespace qel::app {

// The label of every secondary window starts with this.
inline constexpr std::string_view kPopupPrefix = "popup-";

// Numbers the secondary windows (sign-in popups and print windows) of the process.
using PopupCounter = std::atomic<std::uint32_t>;

// Allows or denies a navigation of the window's webview; hands external addresses to the
// system opener.
bool navigation_hook(runtime::App& app, const runtime::Window& window, std::string_view url);

// Answers a page's request for a new window of the main window: a sign-in popup, a print
// window, the address handed to the system, or a refusal. A request the user did not make is
// refused when a frame inside the page made it, and limited by `allowance` when the window's
// own document did.
runtime::NewWindowResponse new_window_hook(runtime::App& app, PopupCounter& counter,
                                           PopupAllowance& allowance,
                                           const runtime::NewWindowRequest& request);

// Where a sign-in popup of the given size goes when it asks for `requested`: within the
// monitor when it fits, else aligned with the monitor's left or top edge.
runtime::LogicalPosition clamp_popup_position(runtime::LogicalPosition requested,
                                              runtime::LogicalSize size,
                                              const runtime::Monitor& monitor);

}  // namespace qel::app
