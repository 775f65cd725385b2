/*
 * Classifies a point against a window rectangle, in the same coordinates, as one of eight resize
 * edges or corners, or as the client area.
 */
#include "runtime/webview2/hit_test.hpp"

namespace qel::runtime::webview2 {

LRESULT edge_hit(const RECT& window, POINT point, int border) {
  // Corner zones reach twice the border along each edge. For example, with border 8 and left and
  // top at 0, the point (12, 3) lies in the top strip and near the left, so it is HTTOPLEFT.
  const int corner = border * 2;
  const bool left = point.x < window.left + border;
  // Right and bottom are exclusive, as in a RECT. With right 100 and border 8, x from 92 to 99 is
  // the right strip.
  const bool right = point.x >= window.right - border;
  const bool top = point.y < window.top + border;
  const bool bottom = point.y >= window.bottom - border;
  if (!left && !right && !top && !bottom) {
    return HTCLIENT;
  }
  const bool near_left = point.x < window.left + corner;
  const bool near_right = point.x >= window.right - corner;
  const bool near_top = point.y < window.top + corner;
  const bool near_bottom = point.y >= window.bottom - corner;
  if ((top && near_left) || (left && near_top)) {
    return HTTOPLEFT;
  }
  if ((top && near_right) || (right && near_top)) {
    return HTTOPRIGHT;
  }
  if ((bottom && near_left) || (left && near_bottom)) {
    return HTBOTTOMLEFT;
  }
  if ((bottom && near_right) || (right && near_bottom)) {
    return HTBOTTOMRIGHT;
  }
  if (top) {
    return HTTOP;
  }
  if (bottom) {
    return HTBOTTOM;
  }
  // Only left or right can still be set here.
  return left ? HTLEFT : HTRIGHT;
}

}  // namespace qel::runtime::webview2
