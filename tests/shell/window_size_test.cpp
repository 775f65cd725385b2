/*
 * Checks main_window_size over a table of monitors: each expected size is 16:9 in logical pixels,
 * bounded by 80% of the logical width and 85% of the logical height.
 */
#include <gtest/gtest.h>

#include "src/lib/window_size.hpp"

namespace {

struct SizeCase {
  std::uint32_t width;
  std::uint32_t height;
  double scale;
  double expected_width;
  double expected_height;
};

TEST(MainWindowSize, LargestSixteenByNineWithinTheMonitorShare) {
  // At 3440x1440, 80% of the width (2752) would need 1548 rows, above 85% of 1440 (1224), so the
  // height rules: 1224 rows by 1224*16/9 = 2176.
  const SizeCase cases[] = {
      {1920, 1080, 1.0, 1536, 864},       // width-limited
      {1920, 1080, 1.25, 1228.8, 691.2},  // logical pixels, not rounded
      {3440, 1440, 1.0, 2176, 1224},      // height-limited ultra-wide
      {1700, 900, 1.0, 1360, 765},        // both limits equal: the width rule applies
      {3840, 2160, 2.0, 1536, 864},       // high density
      {1280, 1024, 1.0, 1024, 576},       // 5:4
  };
  for (const auto& c : cases) {
    const auto size = qel::app::main_window_size({c.width, c.height}, c.scale);
    EXPECT_DOUBLE_EQ(size.width, c.expected_width) << c.width << "x" << c.height << "@" << c.scale;
    EXPECT_DOUBLE_EQ(size.height, c.expected_height)
        << c.width << "x" << c.height << "@" << c.scale;
  }
}

}  // namespace
