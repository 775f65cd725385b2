// The shell's part in the engine's web process. It gives the page world of each view's top
// document, and no other frame, a native way to reach the shell: a function handed to the page
// interface as `__qelBridge`, which the interface takes before any of the page's own scripts
// run. A call goes to the view as a user message together with the document's origin as the
// engine holds it, read in a script world of the shell's own; the view's answer comes back as
// the message's reply.
#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <map>
#include <string>

#include "runtime/gtk/bridge_messages.hpp"

namespace {

// Which document of each page is current: a native function belongs to the document it was
// made for, and a later document (a navigation, a reload) makes it inert.
struct Extension {
  WebKitWebExtension* engine = nullptr;
  WebKitScriptWorld* origin_world = nullptr;
  std::map<std::uint64_t, std::uint64_t> documents;  // page id -> current document number
  std::uint64_t next_document = 1;
};

Extension& extension() {
  static Extension instance;
  return instance;
}

// What one document's native function knows.
struct Caller {
  std::uint64_t page_id;
  std::uint64_t document;
  WebKitFrame* frame;  // the page's top frame, held

  Caller(std::uint64_t page, std::uint64_t number, WebKitFrame* top)
      : page_id(page), document(number), frame(WEBKIT_FRAME(g_object_ref(top))) {}
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;
  ~Caller() { g_object_unref(frame); }
};

// A call's way back to the page.
struct Answer {
  std::uint64_t page_id;
  std::uint64_t document;
  JSCValue* callback;
};

WebKitWebPage* current_page(std::uint64_t page_id, std::uint64_t document) {
  auto& state = extension();
  const auto found = state.documents.find(page_id);
  if (found == state.documents.end() || found->second != document) {
    return nullptr;
  }
  return webkit_web_extension_get_page(state.engine, page_id);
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
  // An answer for a document that is gone has no one to go to.
  if (current_page(answer->page_id, answer->document) != nullptr) {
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

// The document's origin as the engine serialises it ("null" for an opaque one), read in the
// shell's own script world, where the page's scripts cannot redefine it.
std::string document_origin(WebKitFrame* frame) {
  JSCContext* context =
      webkit_frame_get_js_context_for_script_world(frame, extension().origin_world);
  JSCValue* value = jsc_context_evaluate(context, "window.origin", -1);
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
  WebKitWebPage* page = current_page(caller.page_id, caller.document);
  if (page == nullptr) {
    call_back(callback, false, qel::bridge_messages::kDocumentGone);
    return;
  }
  const std::string origin = document_origin(caller.frame);
  const std::string operation_text = valid_text(operation, "");
  const std::string args_text = valid_text(args, "{}");
  GVariant* body = g_variant_new(qel::bridge_messages::kCallType, operation_text.c_str(),
                                 args_text.c_str(), origin.c_str());
  auto* answer = new Answer{caller.page_id, caller.document, JSC_VALUE(g_object_ref(callback))};
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(qel::bridge_messages::kCall, body), nullptr, on_reply, answer);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer /*data*/) {
  if (!webkit_frame_is_main_frame(frame)) {
    return;
  }
  auto& state = extension();
  const auto page_id = webkit_web_page_get_id(page);
  const auto document = state.next_document++;
  state.documents[page_id] = document;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* native = jsc_value_new_function(
      context, nullptr, G_CALLBACK(send), new Caller(page_id, document, frame),
      [](gpointer data) { delete static_cast<Caller*>(data); }, G_TYPE_NONE, 3, G_TYPE_STRING,
      G_TYPE_STRING, JSC_TYPE_VALUE);
  JSCValue* global = jsc_context_get_global_object(context);
  jsc_value_object_define_property_data(global, qel::bridge_messages::kEntry,
                                        JSC_VALUE_PROPERTY_CONFIGURABLE, native);
  g_object_unref(global);
  g_object_unref(native);
  g_object_unref(context);
}

void on_page_created(WebKitWebExtension* /*engine*/, WebKitWebPage* page, gpointer /*data*/) {
  g_object_weak_ref(
      G_OBJECT(page),
      [](gpointer id, GObject* /*page*/) {
        extension().documents.erase(static_cast<std::uint64_t>(GPOINTER_TO_SIZE(id)));
      },
      GSIZE_TO_POINTER(webkit_web_page_get_id(page)));
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* engine) {
  auto& state = extension();
  state.engine = engine;
  state.origin_world = webkit_script_world_new_with_name(qel::bridge_messages::kOriginWorld);
  g_signal_connect(engine, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
