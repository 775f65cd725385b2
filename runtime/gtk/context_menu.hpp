// A page's menu as a GtkMenu popped up over the window.
#pragma once

#include <optional>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include "runtime/app/native_ui.hpp"

namespace qel::runtime::gtk {

// A pixbuf of the image (a copy of its pixels); the caller owns it.
GdkPixbuf* pixbuf_of(const Image& image);

// The GTK accelerator of "Ctrl+Shift+N" and the like, for showing beside an item; false when
// the text names no key GTK knows.
bool parse_accelerator(const std::string& text, guint& key, GdkModifierType& modifiers);

// Builds the menu; choosing an entry calls `chosen` with its rid. The menu is floating.
GtkWidget* build_menu(const MenuModel& model, const MenuChosen& chosen);

// Shows the menu over `widget`, at the point (the widget's logical pixels) or at the pointer.
// `trigger` is the event that led to it, when there is one. The menu is destroyed once it
// closes.
void popup(GtkWidget* widget, GtkWidget* menu, std::optional<LogicalPosition> at,
           const GdkEvent* trigger);

}  // namespace qel::runtime::gtk
