// The floor for start-up: a bare GTK window with one WebKit view showing the same start page
// as the shell, served the same way, and nothing else. Same work as the shell's first seconds:
// a frameless 1536 × 864 window (the shell's size on a 1920 × 1080 screen), centred; the start
// page and its assets served from memory through a custom scheme; media allowed to play
// without a gesture, so the page's loop and sound run as in the shell. What it leaves out is
// what the shell adds: the bridge, the policies, the profile folders, the single instance.
//
//   qel-bench-bare-webview <folder>...   the start page's files; an earlier folder's file wins
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace {

std::map<std::string, std::string> files;  // "/index.html" -> bytes

const char* content_type(const std::string& path) {
  static const std::map<std::string, const char*> types = {
      {".html", "text/html"},   {".js", "text/javascript"}, {".mp3", "audio/mpeg"},
      {".mp4", "video/mp4"},    {".jpg", "image/jpeg"},     {".png", "image/png"},
      {".svg", "image/svg+xml"}};
  const auto it = types.find(std::filesystem::path(path).extension().string());
  return it != types.end() ? it->second : "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer /*data*/) {
  const auto it = files.find(webkit_uri_scheme_request_get_path(request));
  if (it == files.end()) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not Found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(
      it->second.data(), static_cast<gssize>(it->second.size()), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(it->second.size()),
                                   content_type(it->first));
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
      const std::string name = "/" + entry.path().filename().string();
      if (entry.is_regular_file() && !files.contains(name)) {
        std::ifstream in(entry.path(), std::ios::binary);
        files[name] = {std::istreambuf_iterator<char>(in), {}};
      }
    }
  }
  gtk_init(nullptr, nullptr);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), "bare");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1536, 864);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                              "website-policies", policies, nullptr));
  g_object_unref(settings);
  g_object_unref(policies);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gpointer) {}), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
