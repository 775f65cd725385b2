// The shell's part in the engine's web process. It gives the page world of each view's top
// document, and no other frame, a native way to reach the shell: a function handed to the page
// interface as `__qelBridge`, which the interface takes before any of the page's own scripts
// run. A call goes to the view as a user message together with the document's origin as the
// engine holds it, read in a script world of the shell's own; the view's answer comes back as
// the message's reply.
#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <string>

#include "runtime/gtk/bridge_messages.hpp"

namespace {

struct Extension {
  WebKitWebExtension* engine = nullptr;
  WebKitScriptWorld* origin_world = nullptr;
};

Extension& extension() {
  static Extension instance;
  return instance;
}

// What one document's native function knows: the page and its top frame, whose document may
// since have changed.
struct Caller {
  std::uint64_t page_id;
  WebKitFrame* frame;  // held

  Caller(std::uint64_t page, WebKitFrame* top)
      : page_id(page), frame(WEBKIT_FRAME(g_object_ref(top))) {}
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;
  ~Caller() { g_object_unref(frame); }
};

// A call's way back to the page.
struct Answer {
  std::uint64_t page_id;
  JSCValue* callback;
};

// Whether the top frame still shows the document whose script made `callback`: a function kept
// from an earlier document (by a pop-up, say) must not speak for the one shown now. A document
// restored from the back-forward cache is the same document again.
bool shows_document_of(const Caller& caller, JSCValue* callback) {
  if (webkit_web_extension_get_page(extension().engine, caller.page_id) == nullptr) {
    return false;
  }
  JSCContext* current = webkit_frame_get_js_context(caller.frame);
  const bool same = current == jsc_value_get_context(callback);
  g_object_unref(current);
  return same;
}

void call_back(JSCValue* callback, bool ok, const char* text) {
  JSCValue* ignored = jsc_value_function_call(callback, G_TYPE_BOOLEAN, ok ? TRUE : FALSE,
                                              G_TYPE_STRING, text, G_TYPE_NONE);
  if (ignored != nullptr) {
    g_object_unref(ignored);
  }
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* answer = static_cast<Answer*>(data);
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  // The answer goes to the document that asked, even one now in the back-forward cache (it
  // finds its call rejected when it comes back); a closed page has no one to tell.
  if (webkit_web_extension_get_page(extension().engine, answer->page_id) != nullptr) {
    GVariant* body = reply != nullptr ? webkit_user_message_get_parameters(reply) : nullptr;
    if (body != nullptr &&
        g_variant_is_of_type(body, G_VARIANT_TYPE(qel::bridge_messages::kReplyType))) {
      gboolean ok = FALSE;
      const char* text = nullptr;
      g_variant_get(body, "(b&s)", &ok, &text);
      call_back(answer->callback, ok != FALSE, text);
    } else {
      call_back(answer->callback, false, qel::bridge_messages::kNoAnswer);
    }
  }
  if (reply != nullptr) {
    g_object_unref(reply);
  }
  g_clear_error(&error);
  g_object_unref(answer->callback);
  delete answer;
}

// The document's origin as the engine serialises it ("null" for an opaque one): `window.origin`
// read in the shell's own script world, where the page's scripts cannot redefine it.
std::string document_origin(WebKitFrame* frame) {
  JSCContext* context =
      webkit_frame_get_js_context_for_script_world(frame, extension().origin_world);
  JSCValue* window = jsc_context_get_global_object(context);
  JSCValue* value = jsc_value_object_get_property(window, "origin");
  g_object_unref(window);
  std::string origin = "null";
  if (value != nullptr && jsc_value_is_string(value)) {
    gchar* text = jsc_value_to_string(value);
    origin = text;
    g_free(text);
  }
  if (value != nullptr) {
    g_object_unref(value);
  }
  g_object_unref(context);
  return origin;
}

// Text from the page as UTF-8; a lone surrogate comes out as U+FFFD.
std::string valid_text(const char* text, const char* otherwise) {
  if (text == nullptr) {
    return otherwise;
  }
  gchar* valid = g_utf8_make_valid(text, -1);
  std::string result = valid;
  g_free(valid);
  return result;
}

// __qelBridge(operation, argsJson, callback): callback(ok, text) is called once, with the
// answer's JSON text or an error's text.
void send(const char* operation, const char* args, JSCValue* callback, gpointer data) {
  const auto& caller = *static_cast<const Caller*>(data);
  if (!jsc_value_is_function(callback)) {
    return;
  }
  if (!shows_document_of(caller, callback)) {
    call_back(callback, false, qel::bridge_messages::kDocumentGone);
    return;
  }
  WebKitWebPage* page = webkit_web_extension_get_page(extension().engine, caller.page_id);
  const std::string origin = document_origin(caller.frame);
  const std::string operation_text = valid_text(operation, "");
  const std::string args_text = valid_text(args, "{}");
  GVariant* body = g_variant_new(qel::bridge_messages::kCallType, operation_text.c_str(),
                                 args_text.c_str(), origin.c_str());
  auto* answer = new Answer{caller.page_id, JSC_VALUE(g_object_ref(callback))};
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(qel::bridge_messages::kCall, body), nullptr, on_reply, answer);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer /*data*/) {
  if (!webkit_frame_is_main_frame(frame)) {
    return;
  }
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* native = jsc_value_new_function(
      context, nullptr, G_CALLBACK(send), new Caller(webkit_web_page_get_id(page), frame),
      [](gpointer data) { delete static_cast<Caller*>(data); }, G_TYPE_NONE, 3, G_TYPE_STRING,
      G_TYPE_STRING, JSC_TYPE_VALUE);
  JSCValue* global = jsc_context_get_global_object(context);
  jsc_value_object_define_property_data(global, qel::bridge_messages::kEntry,
                                        JSC_VALUE_PROPERTY_CONFIGURABLE, native);
  g_object_unref(global);
  g_object_unref(native);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* engine) {
  auto& state = extension();
  state.engine = engine;
  state.origin_world = webkit_script_world_new_with_name(qel::bridge_messages::kOriginWorld);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
