/*
 * Opens addresses through GIO's default application for their scheme, and shows files through the
 * session bus's FileManager1 service, falling back on opening the folder. The bus call is
 * asynchronous, so show_file returns before the file manager answers. The callback receives the
 * folder address, opens it when the call fails or times out, and frees it either way.
 */
#include <gio/gio.h>

#include <filesystem>
#include <string>

#include "runtime/os/opener.hpp"

namespace qel::runtime {
namespace {

class GioOpener final : public Opener {
 public:
  Result<> open_url(std::string_view url) override {
    const std::string text(url);
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error) == FALSE) {
      // When GIO fails without filling the error, a fixed message stands in, so the caller always
      // gets a reason.
      std::string message = error != nullptr ? error->message : "no handler for the address";
      g_clear_error(&error);
      return fail(std::move(message));
    }
    return {};
  }

  // Asks the file manager to show the file selected (the freedesktop FileManager1 interface);
  // where no file manager answers, the folder that holds the file opens instead.
  Result<> show_file(const std::filesystem::path& file) override {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    // A failed bus connection leaves bus null; its error is dropped, and the folder fallback below
    // handles that case.
    g_clear_error(&error);
    gchar* file_uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    gchar* folder_uri = g_filename_to_uri(file.parent_path().c_str(), nullptr, nullptr);
    if (file_uri == nullptr || folder_uri == nullptr) {
      g_free(file_uri);
      g_free(folder_uri);
      if (bus != nullptr) {
        g_object_unref(bus);
      }
      return fail("cannot show the file: its name is not a valid path");
    }
    if (bus == nullptr) {
      auto opened = open_url(folder_uri);
      g_free(file_uri);
      g_free(folder_uri);
      return opened;
    }
    // A null-terminated list, as the ^as format of g_variant_new expects.
    const gchar* items[] = {file_uri, nullptr};
    g_dbus_connection_call(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", items, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, kShowTimeoutMs, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          gchar* folder = static_cast<gchar*>(data);
          GError* failure = nullptr;
          GVariant* reply =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &failure);
          if (reply != nullptr) {
            g_variant_unref(reply);
          } else {
            g_clear_error(&failure);
            g_app_info_launch_default_for_uri(folder, nullptr, nullptr);
          }
          g_free(folder);
        },
        folder_uri);
    // folder_uri now belongs to the callback, which frees it; only file_uri and this bus reference
    // are released here.
    g_free(file_uri);
    g_object_unref(bus);
    return {};
  }

 private:
  // After this many milliseconds without an answer the call fails, and the callback opens the
  // folder instead.
  static constexpr int kShowTimeoutMs = 5000;
};

}  // namespace

std::unique_ptr<Opener> make_system_opener() {
  return std::make_unique<GioOpener>();
}

}  // namespace qel::runtime
