/*
 * Computes the largest 16:9 logical size for the main window. The factor 9*0.0625 equals 9/16, so
 * a 1920x1080 monitor at scale 1 gives 1536x864.
 */
#include "src/lib/window_size.hpp"

namespace qel::app {

runtime::LogicalSize main_window_size(runtime::PhysicalSize monitor, double scale_factor) {
  const double max_width = static_cast<double>(monitor.width) / scale_factor * 0.8;
  const double max_height = static_cast<double>(monitor.height) / scale_factor * 0.85;
  const double fit_height = max_width * 9 * 0.0625;
  if (max_height < fit_height) {
    return {16 * max_height / 9, max_height};
  }
  return {max_width, fit_height};
}

}  // namespace qel::app
