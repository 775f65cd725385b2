// Where a point of a frameless window lies for the window manager: the band along each edge
// resizes from that edge, the corners (twice the band along each side) from both, and the rest
// is the page's.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/webview2/hit_test.hpp"

namespace {

using qel::runtime::webview2::edge_hit;

TEST(EdgeHit, EachEdgeAndCornerOfTheBand) {
  const RECT window{100, 200, 900, 800};  // left, top, right, bottom (exclusive)
  constexpr int kBorder = 6;
  struct Case {
    POINT point;
    LRESULT expected;
  };
  const std::vector<Case> cases{
      {{500, 500}, HTCLIENT},      {{106, 500}, HTCLIENT},     {{893, 500}, HTCLIENT},
      {{100, 500}, HTLEFT},        {{105, 500}, HTLEFT},       {{899, 500}, HTRIGHT},
      {{894, 500}, HTRIGHT},       {{500, 200}, HTTOP},        {{500, 205}, HTTOP},
      {{500, 799}, HTBOTTOM},      {{500, 794}, HTBOTTOM},     {{100, 200}, HTTOPLEFT},
      {{111, 202}, HTTOPLEFT},     {{102, 211}, HTTOPLEFT},    {{112, 202}, HTTOP},
      {{102, 212}, HTLEFT},        {{899, 200}, HTTOPRIGHT},   {{888, 203}, HTTOPRIGHT},
      {{100, 799}, HTBOTTOMLEFT},  {{103, 788}, HTBOTTOMLEFT}, {{899, 799}, HTBOTTOMRIGHT},
      {{897, 788}, HTBOTTOMRIGHT}, {{887, 797}, HTBOTTOM},     {{110, 210}, HTCLIENT},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(edge_hit(window, c.point, kBorder), c.expected)
        << "(" << c.point.x << ", " << c.point.y << ")";
  }
}

TEST(EdgeHit, AWiderBandOnAScaledMonitor) {
  const RECT window{0, 0, 1600, 1000};
  EXPECT_EQ(edge_hit(window, {11, 500}, 12), HTLEFT);
  EXPECT_EQ(edge_hit(window, {11, 500}, 6), HTCLIENT);
  EXPECT_EQ(edge_hit(window, {23, 3}, 12), HTTOPLEFT);
  EXPECT_EQ(edge_hit(window, {23, 3}, 6), HTTOP);
}

}  // namespace
