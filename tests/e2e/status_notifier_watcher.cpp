// A StatusNotifierWatcher for tests: takes the watcher's name on the session bus, counts a
// host as present, and writes each item that registers ("registered <bus name>") to stdout.
#include <cstdio>
#include <string>

#include <gio/gio.h>

namespace {

constexpr const char* kInterface = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>)xml";

void on_call(GDBusConnection* connection, const gchar* sender, const gchar* /*path*/,
             const gchar* /*interface*/, const gchar* method, GVariant* args,
             GDBusMethodInvocation* invocation, gpointer /*data*/) {
  const gchar* service = nullptr;
  g_variant_get(args, "(&s)", &service);
  if (std::string(method) == "RegisterStatusNotifierItem") {
    // An item names its bus name, or only its object path on the caller's connection.
    const std::string name = service[0] == '/' ? sender : service;
    std::printf("registered %s\n", name.c_str());
    std::fflush(stdout);
    g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher",
                                  "org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", name.c_str()), nullptr);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_property(GDBusConnection* /*connection*/, const gchar* /*sender*/,
                      const gchar* /*path*/, const gchar* /*interface*/, const gchar* property,
                      GError** /*error*/, gpointer /*data*/) {
  const std::string name = property;
  if (name == "IsStatusNotifierHostRegistered") {
    return g_variant_new_boolean(TRUE);
  }
  if (name == "ProtocolVersion") {
    return g_variant_new_int32(0);
  }
  return g_variant_new_strv(nullptr, 0);
}

void on_bus(GDBusConnection* connection, const gchar* /*name*/, gpointer data) {
  static const GDBusInterfaceVTable kVTable{on_call, on_property, nullptr, {}};
  auto* info = static_cast<GDBusNodeInfo*>(data);
  g_dbus_connection_register_object(connection, "/StatusNotifierWatcher", info->interfaces[0],
                                    &kVTable, nullptr, nullptr, nullptr);
}

void on_name(GDBusConnection* /*connection*/, const gchar* /*name*/, gpointer /*data*/) {
  std::printf("ready\n");
  std::fflush(stdout);
}

}  // namespace

int main() {
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                 on_bus, on_name, nullptr, info, nullptr);
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
  return 0;
}
