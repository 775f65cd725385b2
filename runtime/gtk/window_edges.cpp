/*
 * Maps the shell's resize directions to GDK edges and lets a frameless window be resized from its
 * content widget. resize_from_edge first checks the window's state, then asks edge_at which edge
 * or corner lies under the press, using the content widget's allocated size. Only then does it
 * start the window manager's resize drag.
 */
#include "runtime/gtk/window_edges.hpp"

#include <cmath>

namespace qel::runtime::gtk {

// Every direction but kSouthWest returns inside the switch. kSouthWest breaks out to the return
// below, which also covers any value outside the enumeration.
GdkWindowEdge edge_of(ResizeDirection direction) {
  switch (direction) {
    case ResizeDirection::kNorth:
      return GDK_WINDOW_EDGE_NORTH;
    case ResizeDirection::kSouth:
      return GDK_WINDOW_EDGE_SOUTH;
    case ResizeDirection::kEast:
      return GDK_WINDOW_EDGE_EAST;
    case ResizeDirection::kWest:
      return GDK_WINDOW_EDGE_WEST;
    case ResizeDirection::kNorthEast:
      return GDK_WINDOW_EDGE_NORTH_EAST;
    case ResizeDirection::kNorthWest:
      return GDK_WINDOW_EDGE_NORTH_WEST;
    case ResizeDirection::kSouthEast:
      return GDK_WINDOW_EDGE_SOUTH_EAST;
    case ResizeDirection::kSouthWest:
      break;
  }
  return GDK_WINDOW_EDGE_SOUTH_WEST;
}

std::optional<GdkWindowEdge> edge_at(double x, double y, int width, int height) {
  const double band = kResizeBorder;
  // Corners stretch twice the band along each edge. If the band were 4, a press at (6, 2) lies in
  // the top band and within 8 of the left side, so it counts as north-west.
  const double corner = band * 2;
  const bool left = x < band;
  const bool right = x >= width - band;
  const bool top = y < band;
  const bool bottom = y >= height - band;
  // Interior points return here before any corner test, so a near_* flag alone never selects a
  // corner.
  if (!left && !right && !top && !bottom) {
    return std::nullopt;
  }
  const bool near_left = x < corner;
  const bool near_right = x >= width - corner;
  const bool near_top = y < corner;
  const bool near_bottom = y >= height - corner;
  // Corners are tested before the straight edges, north before south and west before east. In a
  // window narrower than two corner stretches a point can be near both sides, and the earlier test
  // wins.
  if ((top && near_left) || (left && near_top)) {
    return GDK_WINDOW_EDGE_NORTH_WEST;
  }
  if ((top && near_right) || (right && near_top)) {
    return GDK_WINDOW_EDGE_NORTH_EAST;
  }
  if ((bottom && near_left) || (left && near_bottom)) {
    return GDK_WINDOW_EDGE_SOUTH_WEST;
  }
  if ((bottom && near_right) || (right && near_bottom)) {
    return GDK_WINDOW_EDGE_SOUTH_EAST;
  }
  if (top) {
    return GDK_WINDOW_EDGE_NORTH;
  }
  if (bottom) {
    return GDK_WINDOW_EDGE_SOUTH;
  }
  // Neither top nor bottom held here, so exactly one of left or right did.
  return left ? GDK_WINDOW_EDGE_WEST : GDK_WINDOW_EDGE_EAST;
}

bool resize_from_edge(GtkWindow* window, GtkWidget* content, const GdkEventButton& press) {
  // Any press this rejects is left to the page: a second button, a double click, a decorated,
  // fixed-size or maximised window.
  if (press.type != GDK_BUTTON_PRESS || press.button != 1 ||
      gtk_window_get_decorated(window) != FALSE || gtk_window_get_resizable(window) == FALSE ||
      gtk_window_is_maximized(window) != FALSE) {
    return false;
  }
  // Full-screen state is read from the GdkWindow. Without one (an unrealised window) there is
  // nothing to drag, so the press is left alone.
  if (GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
      gdk_window == nullptr ||
      (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_FULLSCREEN) != 0) {
    return false;
  }
  const auto edge = edge_at(press.x, press.y, gtk_widget_get_allocated_width(content),
                            gtk_widget_get_allocated_height(content));
  if (!edge) {
    return false;
  }
  // The drag gets the press's screen coordinates, rounded to the nearest whole pixel, together
  // with its button and timestamp.
  gtk_window_begin_resize_drag(window, *edge, static_cast<int>(press.button),
                               static_cast<int>(std::lround(press.x_root)),
                               static_cast<int>(std::lround(press.y_root)), press.time);
  return true;
}

}  // namespace qel::runtime::gtk
