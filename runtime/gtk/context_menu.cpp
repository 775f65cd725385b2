/*
 * Turns a MenuModel into a GtkMenu and shows it. build_menu makes one item per entry, recursing
 * for submenus, each with an optional 16-pixel icon and an accelerator label parsed from text such
 * as "Ctrl+Shift+N". popup attaches the menu to a widget, places it at a point or at the pointer,
 * and destroys it after it closes. Each activatable item owns a heap Choice that holds the
 * callback and the entry's rid; it is freed when the item's handler is disconnected.
 */
#include "runtime/gtk/context_menu.hpp"

#include <cctype>
#include <cmath>
#include <map>
#include <memory>
#include <string>

namespace qel::runtime::gtk {
namespace {

constexpr int kIconSize = 16;

// What an item's "activate" handler needs: its own copy of the callback and the rid to pass to it.
// One Choice is allocated per activatable item and deleted by the handler's destroy notify.
struct Choice {
  MenuChosen chosen;
  std::uint32_t rid;
};

void on_activate(GtkMenuItem* /*item*/, gpointer data) {
  const auto* choice = static_cast<const Choice*>(data);
  // An empty callback makes choosing the item do nothing.
  if (choice->chosen) {
    choice->chosen(choice->rid);
  }
}

// Maps a key name to GTK's, ignoring case: "Enter" becomes "Return" and "PageUp" becomes
// "Page_Up". A single character is lowercased, so "N" becomes "n". Any other name is returned in
// its original case.
std::string gtk_key_name(std::string key) {
  static const std::map<std::string, std::string, std::less<>> kNames{
      {"enter", "Return"},   {"return", "Return"},       {"esc", "Escape"},   {"escape", "Escape"},
      {"space", "space"},    {"plus", "plus"},           {"minus", "minus"},  {"tab", "Tab"},
      {"delete", "Delete"},  {"backspace", "BackSpace"}, {"up", "Up"},        {"down", "Down"},
      {"left", "Left"},      {"right", "Right"},         {"home", "Home"},    {"end", "End"},
      {"pageup", "Page_Up"}, {"pagedown", "Page_Down"},  {"insert", "Insert"}};
  std::string lower;
  for (const char c : key) {
    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  if (const auto it = kNames.find(lower); it != kNames.end()) {
    return it->second;
  }
  if (lower.size() == 1) {
    return lower;
  }
  return key;  // F1..F24 and the like keep their names
}

}  // namespace

// g_bytes_new copies the pixels, so `image` may go once this returns. Rows are width*4 bytes of
// 8-bit RGBA with alpha and no padding; for example, a 16-pixel-wide image has 64-byte rows.
GdkPixbuf* pixbuf_of(const Image& image) {
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                static_cast<int>(image.height), static_cast<int>(image.width * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

bool parse_accelerator(const std::string& text, guint& key, GdkModifierType& modifiers) {
  static const std::map<std::string, std::string, std::less<>> kModifiers{
      {"ctrl", "<Control>"},      {"control", "<Control>"},
      {"cmdorctrl", "<Control>"}, {"commandorcontrol", "<Control>"},
      {"shift", "<Shift>"},       {"alt", "<Alt>"},
      {"option", "<Alt>"},        {"super", "<Super>"},
      {"meta", "<Super>"},        {"cmd", "<Super>"},
      {"command", "<Super>"}};
  std::string accelerator;
  std::size_t start = 0;
  while (true) {
    // Searching from start+1 lets a part begin with '+'. In "Ctrl++" the first search finds the
    // '+' at 4, giving part "Ctrl"; the next search, from 6, finds nothing, so the last part is
    // "+".
    const std::size_t plus = text.find('+', start + 1);  // "Ctrl++" names the plus key
    const std::string part = text.substr(start, plus == std::string::npos ? plus : plus - start);
    if (plus == std::string::npos) {
      accelerator += gtk_key_name(part);
      break;
    }
    std::string lower;
    for (const char c : part) {
      lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    const auto it = kModifiers.find(lower);
    // An unknown modifier fails the whole text rather than being dropped.
    if (it == kModifiers.end()) {
      return false;
    }
    accelerator += it->second;
    start = plus + 1;
  }
  // gtk_accelerator_parse leaves key at 0 when it cannot read the string, so an unknown key name
  // makes this return false.
  gtk_accelerator_parse(accelerator.c_str(), &key, &modifiers);
  return key != 0;
}

GtkWidget* build_menu(const MenuModel& model, const MenuChosen& chosen) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& entry : model.entries) {
    GtkWidget* item = nullptr;
    if (entry.kind == MenuEntry::Kind::kSeparator) {
      item = gtk_separator_menu_item_new();
      gtk_widget_show(item);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
      // Separators get no label, sensitivity or handler.
      continue;
    }
    if (entry.kind == MenuEntry::Kind::kCheck) {
      item = gtk_check_menu_item_new();
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked ? TRUE : FALSE);
    } else {
      item = gtk_menu_item_new();
    }
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    if (entry.icon != nullptr) {
      GdkPixbuf* full = pixbuf_of(*entry.icon);
      // Icons of any size are scaled to 16x16. The full-size pixbuf is released once scaled, and
      // the image widget holds its own reference to the small one.
      GdkPixbuf* small = gdk_pixbuf_scale_simple(full, kIconSize, kIconSize, GDK_INTERP_BILINEAR);
      g_object_unref(full);
      gtk_container_add(GTK_CONTAINER(box), gtk_image_new_from_pixbuf(small));
      g_object_unref(small);
    }
    GtkWidget* label = gtk_accel_label_new(entry.text.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    // The label is tied to the item. The accelerator set below is only drawn beside the item; no
    // key is bound to it.
    gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), item);
    guint key = 0;
    GdkModifierType modifiers{};
    if (!entry.accelerator.empty() && parse_accelerator(entry.accelerator, key, modifiers)) {
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, modifiers);
    }
    gtk_box_pack_end(GTK_BOX(box), label, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(item), box);
    gtk_widget_set_sensitive(item, entry.enabled ? TRUE : FALSE);
    if (entry.kind == MenuEntry::Kind::kSubmenu) {
      // Submenu entries get no activate handler of their own; their children are built with the
      // same callback.
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build_menu({entry.children}, chosen));
    } else {
      // The destroy notify frees the Choice when the handler is disconnected, which happens when
      // the item is destroyed.
      g_signal_connect_data(
          item, "activate", G_CALLBACK(on_activate), new Choice{chosen, entry.rid},
          [](gpointer data, GClosure*) { delete static_cast<Choice*>(data); },
          static_cast<GConnectFlags>(0));
    }
    gtk_widget_show_all(item);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  return menu;
}

void popup(GtkWidget* widget, GtkWidget* menu, std::optional<LogicalPosition> at,
           const GdkEvent* trigger) {
  gtk_menu_attach_to_widget(GTK_MENU(menu), widget, nullptr);
  // The item's "activate" comes after the menu's "deactivate": the menu goes once both ran.
  g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                     g_idle_add(
                         [](gpointer data) -> gboolean {
                           gtk_widget_destroy(GTK_WIDGET(data));
                           return G_SOURCE_REMOVE;
                         },
                         shell);
                   }),
                   nullptr);
  if (at) {
    // The point becomes a 1x1 rectangle in the widget's GdkWindow, rounded to whole pixels: (10.6,
    // 3.2) becomes (11, 3). The menu's top-left corner is placed on it.
    const GdkRectangle point{static_cast<int>(std::lround(at->x)),
                             static_cast<int>(std::lround(at->y)), 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(menu), gtk_widget_get_window(widget), &point,
                           GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
  } else {
    gtk_menu_popup_at_pointer(GTK_MENU(menu), trigger);
  }
}

}  // namespace qel::runtime::gtk
