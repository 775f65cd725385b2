// The floor for the bridge's round trip: a bare WebKit view that loads the benchmark page of
// the hosted origin and answers its messages at once, with no access check and no JSON.
//
// It offers the page three ways in:
// - window.floorBridge.invoke(): the shape of an isolated-world transport. The page's call
//   crosses to an isolated script world in an event, that world posts to a message handler
//   registered only there, native code answers through the message's reply, and the answer
//   crosses back to the page in an event.
// - window.webkit.messageHandlers.floorPlain.postMessage(): the engine's message round trip
//   alone, from the page's own world.
// - window.floorExtension.invoke(): the shape of the shell's own transport. A web-process
//   extension (floor_extension/) gives the main frame's page world a native function that
//   sends a user message to the view; the view answers through the message's reply. The
//   extension is loaded from the folder floor-extension beside this program.
//
//   qel-bench-bridge-floor <page address> <PEM certificate trusted for its host>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace {

constexpr const char* kWorld = "floorworld";

constexpr char kPageInterface[] = R"js(
(() => {
  let next = 1;
  const pending = new Map();
  document.addEventListener("floor-reply", (event) => {
    const resolve = pending.get(event.detail);
    pending.delete(event.detail);
    if (resolve) resolve(null);
  });
  window.floorBridge = Object.freeze({
    invoke: () => new Promise((resolve) => {
      const id = String(next++);
      pending.set(id, resolve);
      document.dispatchEvent(new CustomEvent("floor-invoke", { detail: id }));
    }),
  });
})();
)js";

constexpr char kIsolated[] = R"js(
(() => {
  const handler = window.webkit.messageHandlers.floor;
  document.addEventListener("floor-invoke", (event) => {
    const id = event.detail;
    handler.postMessage(id).then(() =>
      document.dispatchEvent(new CustomEvent("floor-reply", { detail: id })));
  });
})();
)js";

gboolean answer_at_once(WebKitUserContentManager* /*manager*/, JSCValue* message,
                        WebKitScriptMessageReply* reply, gpointer /*data*/) {
  JSCValue* null_value = jsc_value_new_null(jsc_value_get_context(message));
  webkit_script_message_reply_return_value(reply, null_value);
  g_object_unref(null_value);
  return TRUE;
}

gboolean answer_user_message(WebKitWebView* /*view*/, WebKitUserMessage* message,
                             gpointer /*data*/) {
  if (g_strcmp0(webkit_user_message_get_name(message), "floor.invoke") != 0) {
    return FALSE;
  }
  webkit_user_message_send_reply(message, webkit_user_message_new("floor.reply", nullptr));
  return TRUE;
}

void load_extension(WebKitWebContext* context, gpointer /*data*/) {
  gchar* program = g_file_read_link("/proc/self/exe", nullptr);
  if (program == nullptr) {
    return;
  }
  gchar* folder = g_path_get_dirname(program);
  gchar* extensions = g_build_filename(folder, "floor-extension", nullptr);
  webkit_web_context_set_web_extensions_directory(context, extensions);
  g_free(extensions);
  g_free(folder);
  g_free(program);
}

void add_script(WebKitUserContentManager* manager, const char* source, const char* world) {
  WebKitUserScript* script =
      world != nullptr
          ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                             nullptr, nullptr)
          : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: qel-bench-bridge-floor <page address> <certificate.pem>\n", stderr);
    return 2;
  }
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(load_extension), nullptr);
  GError* error = nullptr;
  GTlsCertificate* certificate = g_tls_certificate_new_from_file(argv[2], &error);
  if (certificate == nullptr) {
    std::fprintf(stderr, "cannot read %s: %s\n", argv[2], error->message);
    g_error_free(error);
    return 1;
  }
  GUri* page = g_uri_parse(argv[1], G_URI_FLAGS_NONE, nullptr);
  if (page == nullptr || g_uri_get_host(page) == nullptr) {
    std::fprintf(stderr, "not an address: %s\n", argv[1]);
    return 2;
  }
  webkit_web_context_allow_tls_certificate_for_host(context, certificate, g_uri_get_host(page));
  g_uri_unref(page);
  g_object_unref(certificate);

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  g_signal_connect(manager, "script-message-with-reply-received::floor", G_CALLBACK(answer_at_once),
                   nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::floorPlain",
                   G_CALLBACK(answer_at_once), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "floor", kWorld);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "floorPlain",
                                                                         nullptr);
  add_script(manager, kIsolated, kWorld);
  add_script(manager, kPageInterface, nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", manager, nullptr));
  g_object_unref(manager);
  g_signal_connect(view, "user-message-received", G_CALLBACK(answer_user_message), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
