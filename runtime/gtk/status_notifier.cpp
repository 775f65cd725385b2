/*
 * Shows a tray icon over the session D-Bus by serving the StatusNotifierItem and
 * com.canonical.dbusmenu interfaces. create_status_notifier builds a StatusNotifier and runs
 * start(), which opens a private bus connection, checks that a watcher exists, takes a per-item
 * bus name, registers the item and menu objects, and announces the item to the watcher. Hosts then
 * read properties and the menu tree through on_get_property and on_call, which answer on demand
 * from settings_. update() replaces settings_, bumps revision_ and emits signals so that hosts
 * read again. Clicks and chosen menu entries go back through on_event_, and the destructor undoes
 * whatever steps start reached.
 */
#include "runtime/gtk/status_notifier.hpp"

#include <unistd.h>

#include <map>
#include <string>
#include <utility>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include "runtime/gtk/context_menu.hpp"

namespace qel::runtime::gtk {
namespace {

// Used both as the watcher's bus name and as its interface name.
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/StatusNotifierItem/Menu";
// The limit on every synchronous bus call here, so an unresponsive bus blocks the caller for at
// most five seconds per call.
constexpr int kTimeoutMs = 5000;

// Parsed into info_ by start(). The item interface must stay first and the menu interface second,
// because start registers interfaces[0] at kItemPath and interfaces[1] at kMenuPath.
constexpr const char* kInterfaces = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <signal name="NewMenu"/>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
  </interface>
</node>)xml";

// The picture as the protocol carries it: ARGB, 32 bits a pixel, in network byte order.
GVariant* pixmaps(const std::shared_ptr<const Image>& icon) {
  // With no icon, the result is an empty array; the ToolTip property relies on this.
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  if (icon != nullptr) {
    std::string argb(icon->rgba.size(), '\0');
    // Each RGBA pixel is moved to ARGB order: (10, 20, 30, 255) becomes (255, 10, 20, 30). A
    // trailing partial pixel is left as zeros.
    for (std::size_t i = 0; i + 3 < icon->rgba.size(); i += 4) {
      argb[i] = static_cast<char>(icon->rgba[i + 3]);
      argb[i + 1] = static_cast<char>(icon->rgba[i]);
      argb[i + 2] = static_cast<char>(icon->rgba[i + 1]);
      argb[i + 3] = static_cast<char>(icon->rgba[i + 2]);
    }
    // g_variant_new_fixed_array copies the bytes, so the local string may go away when the
    // function returns.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&list, "(ii@ay)", static_cast<int>(icon->width),
                          static_cast<int>(icon->height), bytes);
  }
  return g_variant_builder_end(&list);
}

// A PNG of the picture, for a menu item's icon.
GVariant* png_of(const Image& image) {
  // On a failed save, the item gets an empty byte array instead of a PNG. g_free is then given the
  // still-null buffer.
  GdkPixbuf* pixbuf = pixbuf_of(image);
  gchar* buffer = nullptr;
  gsize size = 0;
  const bool saved =
      gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr) != FALSE;
  g_object_unref(pixbuf);
  GVariant* bytes =
      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, saved ? buffer : "", saved ? size : 0, 1);
  g_free(buffer);
  return bytes;
}

// The StatusNotifier is bound to a single bus connection and answers every call on it. All data
// the host sees is built on request from settings_, so no menu or property cache has to be kept in
// step.
class StatusNotifier final : public TrayIcon {
 public:
  StatusNotifier(TraySettings settings, std::function<void(const TrayEvent&)> on_event)
      : settings_(std::move(settings)), on_event_(std::move(on_event)) {}

  // The teardown runs in reverse order of start: the objects are unregistered, then the name is
  // released, then the connection is closed. Each step is skipped if start never reached it, so a
  // half-started item is undone here.
  ~StatusNotifier() override {
    if (connection_ == nullptr) {
      return;
    }
    for (const guint id : registrations_) {
      g_dbus_connection_unregister_object(connection_, id);
    }
    // An empty name_ means no name is owned, either because start never got this far or because
    // RequestName failed.
    if (!name_.empty()) {
      // The watcher forgets the item once its name is gone.
      GVariant* released = g_dbus_connection_call_sync(
          connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "ReleaseName", g_variant_new("(s)", name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
          kTimeoutMs, nullptr, nullptr);
      if (released != nullptr) {
        g_variant_unref(released);
      }
    }
    if (info_ != nullptr) {
      g_dbus_node_info_unref(info_);
    }
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }

  // Each failure returns at once and leaves what was set up so far in the members, for the
  // destructor to release.
  Result<> start() {
    GError* error = nullptr;
    // A connection of its own: each item is the one StatusNotifierItem at the protocol's
    // object path of its connection, whatever other icons the process shows.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (address != nullptr) {
      connection_ = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      g_free(address);
    }
    if (connection_ == nullptr) {
      g_clear_error(&error);
      return fail("tray icons need a notification area, and there is no session bus");
    }
    if (!watcher_present()) {
      return fail(
          "the desktop has no notification area: no StatusNotifierWatcher runs on the session "
          "bus");
    }
    // The counter is shared by every item in the process, so each one gets a distinct name. For
    // example, the second item in process 4242 is named org.kde.StatusNotifierItem-4242-2.
    static unsigned counter = 0;
    name_ =
        "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    GVariant* owned = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", name_.c_str(), 4U /* do not queue */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, &error);
    // name_ is cleared so that the destructor does not try to release a name it never asked for
    // successfully.
    if (owned == nullptr) {
      name_.clear();
      return failed("cannot take a name on the session bus", error);
    }
    g_variant_unref(owned);
    info_ = g_dbus_node_info_new_for_xml(kInterfaces, nullptr);
    // The vtable is static and shared by all items; the this pointer passed at registration tells
    // on_call and on_get_property which item is meant.
    static const GDBusInterfaceVTable kVTable{
        &StatusNotifier::on_call, &StatusNotifier::on_get_property, nullptr, {}};
    for (const auto& [path, index] : {std::pair{kItemPath, 0}, std::pair{kMenuPath, 1}}) {
      const guint id = g_dbus_connection_register_object(
          connection_, path, info_->interfaces[index], &kVTable, this, nullptr, &error);
      if (id == 0) {
        return failed("cannot offer the tray icon on the session bus", error);
      }
      registrations_.push_back(id);
    }
    // The item is announced by its bus name. The watcher then finds the object at kItemPath on
    // that name.
    GVariant* registered = g_dbus_connection_call_sync(
        connection_, kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem",
        g_variant_new("(s)", name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr,
        &error);
    if (registered == nullptr) {
      return failed("the notification area did not take the tray icon", error);
    }
    g_variant_unref(registered);
    return {};
  }

  // The settings are replaced whole, and nothing is resent. The signals only tell hosts to read
  // the properties again. The LayoutUpdated signal, with parent 0 and the new revision, asks them
  // to fetch the whole menu tree again through GetLayout.
  Result<> update(const TraySettings& settings) override {
    settings_ = settings;
    ++revision_;
    for (const char* signal : {"NewTitle", "NewIcon", "NewToolTip"}) {
      emit(kItemPath, "org.kde.StatusNotifierItem", signal, nullptr);
    }
    emit(kItemPath, "org.kde.StatusNotifierItem", "NewStatus", g_variant_new("(s)", status()));
    emit(kMenuPath, "com.canonical.dbusmenu", "LayoutUpdated", g_variant_new("(ui)", revision_, 0));
    return {};
  }

 private:
  // The function takes ownership of error and frees it, so callers must not use it afterwards.
  static Result<> failed(const std::string& what, GError* error) {
    std::string text = what;
    if (error != nullptr) {
      text += ": ";
      text += error->message;
      g_error_free(error);
    }
    return fail(text);
  }

  // Any failure of the NameHasOwner call is treated as no watcher.
  bool watcher_present() {
    GVariant* answer = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", kWatcher), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, nullptr);
    if (answer == nullptr) {
      return false;
    }
    gboolean present = FALSE;
    g_variant_get(answer, "(b)", &present);
    g_variant_unref(answer);
    return present != FALSE;
  }

  // A null destination broadcasts the signal. Floating args are consumed by the call.
  void emit(const char* path, const char* interface, const char* signal, GVariant* args) {
    g_dbus_connection_emit_signal(connection_, nullptr, path, interface, signal, args, nullptr);
  }

  const char* status() const { return settings_.visible ? "Active" : "Passive"; }

  // A menu with no entries counts as no menu, so Menu reports "/" and ItemIsMenu reports false.
  bool has_menu() const { return settings_.menu && !settings_.menu->entries.empty(); }

  // This serves every property of both interfaces except the menu's Status, which on_get_property
  // answers first. Unlisted names fall through to an empty string.
  GVariant* item_property(const char* name) const {
    const std::string property = name;
    if (property == "Category") {
      return g_variant_new_string("ApplicationStatus");
    }
    if (property == "Id") {
      return g_variant_new_string(settings_.id.c_str());
    }
    if (property == "Title") {
      return g_variant_new_string(settings_.title.c_str());
    }
    if (property == "Status") {
      return g_variant_new_string(status());
    }
    if (property == "WindowId") {
      return g_variant_new_int32(0);
    }
    if (property == "IconPixmap") {
      return pixmaps(settings_.icon);
    }
    if (property == "ToolTip") {
      // The fields are an empty icon name, an empty pixmap list, the tooltip text as the title,
      // and an empty description.
      return g_variant_new("(s@a(iiay)ss)", "", pixmaps(nullptr), settings_.tooltip.c_str(), "");
    }
    if (property == "ItemIsMenu") {
      // True only when a menu exists and should open on left click.
      return g_variant_new_boolean(has_menu() && settings_.show_menu_on_left_click);
    }
    if (property == "Menu") {
      return g_variant_new_object_path(has_menu() ? kMenuPath : "/");
    }
    if (property == "Version") {
      return g_variant_new_uint32(3);
    }
    if (property == "TextDirection") {
      return g_variant_new_string("ltr");
    }
    if (property == "IconThemePath") {
      return g_variant_new_strv(nullptr, 0);
    }
    return g_variant_new_string("");  // IconName, OverlayIconName, AttentionIconName; Status
  }

  // A separator carries only its type. Every other entry carries a label and an enabled flag, plus
  // a toggle, submenu or icon data where they apply.
  static GVariant* entry_properties(const MenuEntry& entry) {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    if (entry.kind == MenuEntry::Kind::kSeparator) {
      g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
      return g_variant_builder_end(&props);
    }
    g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(entry.text.c_str()));
    g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(entry.enabled));
    if (entry.kind == MenuEntry::Kind::kCheck) {
      g_variant_builder_add(&props, "{sv}", "toggle-type", g_variant_new_string("checkmark"));
      g_variant_builder_add(&props, "{sv}", "toggle-state",
                            g_variant_new_int32(entry.checked ? 1 : 0));
    }
    if (entry.kind == MenuEntry::Kind::kSubmenu) {
      g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
    }
    if (entry.icon != nullptr) {
      g_variant_builder_add(&props, "{sv}", "icon-data", png_of(*entry.icon));
    }
    return g_variant_builder_end(&props);
  }

  // The function recurses over the whole subtree. Each child's id is its rid, and each child is
  // boxed as a variant, as the av slot requires.
  static GVariant* layout(int id, GVariant* props, const std::vector<MenuEntry>& children) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("av"));
    for (const auto& child : children) {
      g_variant_builder_add(
          &list, "v", layout(static_cast<int>(child.rid), entry_properties(child), child.children));
    }
    return g_variant_new("(i@a{sv}@av)", id, props, g_variant_builder_end(&list));
  }

  // The search is depth-first in entry order, so if rids repeat, the first match wins.
  const MenuEntry* find_entry(const std::vector<MenuEntry>& entries, int id) const {
    for (const auto& entry : entries) {
      if (static_cast<int>(entry.rid) == id) {
        return &entry;
      }
      if (const auto* inner = find_entry(entry.children, id)) {
        return inner;
      }
    }
    return nullptr;
  }

  // Parent 0, or an id matching no entry, yields the whole menu under a root with id 0. A known id
  // yields only that entry's subtree, for example parent 7 gives the tree rooted at entry 7.
  GVariant* layout_of(int parent) const {
    static const std::vector<MenuEntry> kNone;
    const auto& entries = settings_.menu ? settings_.menu->entries : kNone;
    GVariantBuilder root;
    g_variant_builder_init(&root, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&root, "{sv}", "children-display", g_variant_new_string("submenu"));
    if (parent != 0) {
      if (const auto* entry = find_entry(entries, parent)) {
        // The root builder was started but will not be ended on this path, so it is cleared to
        // free it.
        g_variant_builder_clear(&root);
        return layout(parent, entry_properties(*entry), entry->children);
      }
    }
    return layout(0, g_variant_builder_end(&root), entries);
  }

  // Only ids present in the current menu are reported, so a click on an entry that an update has
  // since removed is dropped.
  void chosen(int id) {
    const std::vector<MenuEntry> none;
    if (settings_.menu && find_entry(settings_.menu->entries, id) != nullptr && on_event_) {
      on_event_(TrayEvent{TrayEvent::Kind::kMenuItem, "", {}, static_cast<std::uint32_t>(id)});
    }
  }

  void clicked(const char* button, int x, int y) {
    if (on_event_) {
      on_event_(TrayEvent{TrayEvent::Kind::kClick, button, {x, y}, 0});
    }
  }

  // Each branch sends its reply before calling on_event_, so the host's call is answered whatever
  // the callback then does.
  static void on_call(GDBusConnection* /*connection*/, const gchar* /*sender*/,
                      const gchar* /*path*/, const gchar* /*interface*/, const gchar* method,
                      GVariant* args, GDBusMethodInvocation* invocation, gpointer data) {
    auto* me = static_cast<StatusNotifier*>(data);
    const std::string name = method;
    if (name == "Activate" || name == "SecondaryActivate" || name == "ContextMenu") {
      int x = 0;
      int y = 0;
      g_variant_get(args, "(ii)", &x, &y);
      g_dbus_method_invocation_return_value(invocation, nullptr);
      // Activate maps to Left, ContextMenu to Right, and SecondaryActivate to Middle.
      me->clicked(name == "Activate" ? "Left" : name == "ContextMenu" ? "Right" : "Middle", x, y);
      return;
    }
    // A scroll is answered with no event raised.
    if (name == "Scroll") {
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    if (name == "GetLayout") {
      int parent = 0;
      int depth = 0;
      GVariantIter* names = nullptr;
      // The property-name iterator has to be freed even though the layout does not depend on it.
      g_variant_get(args, "(iias)", &parent, &depth, &names);
      g_variant_iter_free(names);
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(u@(ia{sv}av))", me->revision_, me->layout_of(parent)));
      return;
    }
    if (name == "GetGroupProperties") {
      GVariantIter* ids = nullptr;
      GVariantIter* names = nullptr;
      g_variant_get(args, "(aias)", &ids, &names);
      GVariantBuilder result;
      g_variant_builder_init(&result, G_VARIANT_TYPE("a(ia{sv})"));
      int id = 0;
      // Ids that match no entry are left out of the reply instead of failing the call.
      while (g_variant_iter_next(ids, "i", &id)) {
        const MenuEntry* entry =
            me->settings_.menu ? me->find_entry(me->settings_.menu->entries, id) : nullptr;
        if (entry != nullptr) {
          g_variant_builder_add(&result, "(i@a{sv})", id, entry_properties(*entry));
        }
      }
      g_variant_iter_free(ids);
      g_variant_iter_free(names);
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&result)));
      return;
    }
    if (name == "GetProperty") {
      int id = 0;
      const gchar* property = nullptr;
      // The &s format borrows the string from args, so property stays valid as long as args does.
      g_variant_get(args, "(i&s)", &id, &property);
      const MenuEntry* entry =
          me->settings_.menu ? me->find_entry(me->settings_.menu->entries, id) : nullptr;
      GVariant* value = nullptr;
      if (entry != nullptr) {
        GVariant* props = entry_properties(*entry);
        // The lookup returns a new reference. props is floating, so ref_sink followed by unref
        // frees it.
        value = g_variant_lookup_value(props, property, nullptr);
        g_variant_unref(g_variant_ref_sink(props));
      }
      if (value == nullptr) {
        g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error",
                                                   "no such item or property");
        return;
      }
      // The (v) format takes its own reference to value, so the lookup's reference is dropped
      // afterwards.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
      g_variant_unref(value);
      return;
    }
    if (name == "Event") {
      int id = 0;
      const gchar* event = nullptr;
      GVariant* payload = nullptr;
      guint32 time = 0;
      // event is borrowed from args, while payload is a new reference and must be released.
      g_variant_get(args, "(i&svu)", &id, &event, &payload, &time);
      const bool clicked = std::string(event) == "clicked";
      g_variant_unref(payload);
      g_dbus_method_invocation_return_value(invocation, nullptr);
      if (clicked) {
        me->chosen(id);
      }
      return;
    }
    if (name == "EventGroup") {
      GVariantIter* events = nullptr;
      g_variant_get(args, "(a(isvu))", &events);
      std::vector<int> clicked;
      int id = 0;
      const gchar* event = nullptr;
      GVariant* payload = nullptr;
      guint32 time = 0;
      // Each pass returns a new payload reference, which is released right away. The clicked ids
      // are collected so that events are raised only after the reply.
      while (g_variant_iter_next(events, "(i&svu)", &id, &event, &payload, &time)) {
        if (std::string(event) == "clicked") {
          clicked.push_back(id);
        }
        g_variant_unref(payload);
      }
      g_variant_iter_free(events);
      g_dbus_method_invocation_return_value(
          invocation,
          g_variant_new("(@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
      for (const int chosen : clicked) {
        me->chosen(chosen);
      }
      return;
    }
    if (name == "AboutToShow") {
      // FALSE is returned because the layout is built fresh from settings_ on each request, so
      // nothing needs refreshing first.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
      return;
    }
    if (name == "AboutToShowGroup") {
      g_dbus_method_invocation_return_value(
          invocation,
          g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                        g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
      return;
    }
    g_dbus_method_invocation_return_dbus_error(
        invocation, "org.freedesktop.DBus.Error.UnknownMethod", "unknown method");
  }

  // Only the menu object's Status is answered here. Every other name on either path, including
  // Version, TextDirection and IconThemePath, goes to item_property.
  static GVariant* on_get_property(GDBusConnection* /*connection*/, const gchar* /*sender*/,
                                   const gchar* path, const gchar* /*interface*/,
                                   const gchar* property, GError** /*error*/, gpointer data) {
    auto* me = static_cast<StatusNotifier*>(data);
    if (std::string(path) == kMenuPath && std::string(property) == "Status") {
      return g_variant_new_string("normal");
    }
    return me->item_property(property);
  }

  TraySettings settings_;
  std::function<void(const TrayEvent&)> on_event_;
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  std::vector<guint> registrations_;
  std::string name_;
  // The revision starts at 1 and only update() raises it. GetLayout and LayoutUpdated both report
  // it.
  guint32 revision_ = 1;
};

}  // namespace

// If start fails, item is destroyed on return, which releases any connection, name or
// registrations it had taken, and start's message is passed on.
Result<std::unique_ptr<TrayIcon>> create_status_notifier(
    const TraySettings& settings, std::function<void(const TrayEvent&)> on_event) {
  auto item = std::make_unique<StatusNotifier>(settings, std::move(on_event));
  if (auto started = item->start(); !started) {
    return fail(started.error());
  }
  return std::unique_ptr<TrayIcon>(std::move(item));
}

}  // namespace qel::runtime::gtk
