// Resizing a frameless window from its edges: a press in the band along the window's edges
// starts the window manager's resize drag from that edge or corner.
#pragma once

#include <optional>

#include <gtk/gtk.h>

#include "runtime/app/window.hpp"

namespace qel::runtime::gtk {

GdkWindowEdge edge_of(ResizeDirection direction);

// The edge or corner under a point of the window's content (GTK's logical pixels, from the
// top-left), when the point lies in the resize band; corners take a longer stretch of the
// edges so that they are easy to hit.
std::optional<GdkWindowEdge> edge_at(double x, double y, int width, int height);

// Starts a resize drag when a primary-button press on the window's content lies in the
// band and the window may be resized there (not decorated, resizable, neither maximised nor
// full screen). True when it did: the press is then the window's, not the page's.
bool resize_from_edge(GtkWindow* window, GtkWidget* content, const GdkEventButton& press);

}  // namespace qel::runtime::gtk
