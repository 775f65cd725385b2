// The main window's size: the largest 16:9 rectangle within 80 % of the monitor's logical
// width and 85 % of its logical height.
#pragma once

#include "runtime/base/geometry.hpp"

namespace qel::app {

runtime::LogicalSize main_window_size(runtime::PhysicalSize monitor, double scale_factor);

}  // namespace qel::app
