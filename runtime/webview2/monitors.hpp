// Monitors as the runtime describes them: physical pixels and the scale factor of the
// monitor's effective DPI.
#pragma once

#include <optional>

#include "runtime/base/geometry.hpp"
#include "runtime/webview2/sdk.hpp"

namespace qel::runtime::webview2 {

std::optional<Monitor> describe_monitor(HMONITOR monitor);

// The monitor's work area (without the taskbar) in physical pixels.
std::optional<RECT> work_area(HMONITOR monitor);

// The scale factor of a DPI (96 is 1.0).
inline double scale_of(UINT dpi) {
  return dpi == 0 ? 1.0 : static_cast<double>(dpi) / USER_DEFAULT_SCREEN_DPI;
}

}  // namespace qel::runtime::webview2
