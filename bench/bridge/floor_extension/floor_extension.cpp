// The web-process side of the floor's third way in: the main frame's page world gets
// window.floorExtension.invoke(), which sends a user message to the view and resolves when the
// UI process replies. Sub-frames get nothing.
#include <webkit2/webkit-web-extension.h>

namespace {

void on_reply(GObject* page, GAsyncResult* result, gpointer data) {
  auto* resolve = static_cast<JSCValue*>(data);
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, &error);
  if (reply != nullptr) {
    g_object_unref(reply);
  } else {
    g_error_free(error);
  }
  JSCValue* ignored = jsc_value_function_call(resolve, G_TYPE_NONE);
  g_object_unref(ignored);
  g_object_unref(resolve);
}

// What a page's native function knows: the page is looked up by its id at each call, so a
// function that outlives its page sends nothing.
struct Caller {
  WebKitWebExtension* extension;
  guint64 page_id;
};

void send(JSCValue* resolve, gpointer data) {
  const auto* caller = static_cast<const Caller*>(data);
  WebKitWebPage* page = webkit_web_extension_get_page(caller->extension, caller->page_id);
  if (page == nullptr) {
    return;
  }
  webkit_web_page_send_message_to_view(page, webkit_user_message_new("floor.invoke", nullptr),
                                       nullptr, on_reply, g_object_ref(resolve));
}

constexpr char kWrap[] =
    "(send) => Object.freeze({ invoke: () => new Promise((resolve) => send(resolve)) })";

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer data) {
  if (!webkit_frame_is_main_frame(frame)) {
    return;
  }
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  auto* caller = g_new(Caller, 1);
  caller->extension = static_cast<WebKitWebExtension*>(data);
  caller->page_id = webkit_web_page_get_id(page);
  JSCValue* native = jsc_value_new_function(context, nullptr, G_CALLBACK(send), caller, g_free,
                                            G_TYPE_NONE, 1, JSC_TYPE_VALUE);
  JSCValue* wrap = jsc_context_evaluate(context, kWrap, -1);
  JSCValue* bridge = jsc_value_function_call(wrap, JSC_TYPE_VALUE, native, G_TYPE_NONE);
  jsc_context_set_value(context, "floorExtension", bridge);
  g_object_unref(bridge);
  g_object_unref(wrap);
  g_object_unref(native);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), extension);
}
