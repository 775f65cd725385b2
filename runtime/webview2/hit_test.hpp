// Where a point of a frameless window lies for the window manager: in the resize band along
// its edges (an edge or a corner) or elsewhere.
#pragma once

#include "runtime/webview2/sdk.hpp"

namespace qel::runtime::webview2 {

// The hit-test code (HTLEFT, HTTOPRIGHT...) for a point of the screen against the window's
// rectangle and a band `border` physical pixels wide; HTCLIENT outside the band. Corners
// take twice the band along each edge, so that they are easy to hit.
LRESULT edge_hit(const RECT& window, POINT point, int border);

}  // namespace qel::runtime::webview2
