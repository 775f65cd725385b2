/*
 * Describes monitors in physical pixels: their bounds and work area come from GetMonitorInfoW, and
 * their scale from the effective DPI. A null handle or a failed query gives no value.
 */
#include "runtime/webview2/monitors.hpp"

#include <shellscalingapi.h>

namespace qel::runtime::webview2 {

std::optional<Monitor> describe_monitor(HMONITOR monitor) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (monitor == nullptr || GetMonitorInfoW(monitor, &info) == FALSE) {
    return std::nullopt;
  }
  UINT dpi_x = 0;
  UINT dpi_y = 0;
  // Only the horizontal DPI sets the scale. If the query fails, 96 DPI is used, which is a scale
  // of 1.0.
  if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y))) {
    dpi_x = USER_DEFAULT_SCREEN_DPI;
  }
  const RECT& r = info.rcMonitor;
  return Monitor{
      {r.left, r.top},
      {static_cast<std::uint32_t>(r.right - r.left), static_cast<std::uint32_t>(r.bottom - r.top)},
      scale_of(dpi_x)};
}

std::optional<RECT> work_area(HMONITOR monitor) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (monitor == nullptr || GetMonitorInfoW(monitor, &info) == FALSE) {
    return std::nullopt;
  }
  return info.rcWork;
}

}  // namespace qel::runtime::webview2
