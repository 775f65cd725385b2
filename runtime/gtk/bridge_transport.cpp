#include "runtime/gtk/bridge_transport.hpp"

#include <string>
#include <utility>
#include <vector>

#include "runtime/bridge/arguments.hpp"
#include "runtime/bridge/json_answer.hpp"
#include "runtime/gtk/gtk_window.hpp"
#include "runtime/gtk/page_scripts.hpp"

namespace qel::runtime::gtk {
namespace {

std::string property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string text;
  if (value != nullptr && jsc_value_is_string(value)) {
    gchar* raw = jsc_value_to_string(value);
    text = raw;
    g_free(raw);
  }
  if (value != nullptr) {
    g_object_unref(value);
  }
  return text;
}

}  // namespace

// One call waiting for its answer; answered once, by the operation or by the end of the
// document that made it, whichever comes first.
class PendingCall {
 public:
  PendingCall(WebKitScriptMessageReply* reply, JSCValue* message)
      : reply_(webkit_script_message_reply_ref(reply)),
        message_(JSC_VALUE(g_object_ref(message))) {}
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;
  ~PendingCall() {
    if (reply_ != nullptr) {
      webkit_script_message_reply_return_error_message(reply_, kDocumentGone);
      release();
    }
  }

  void answer(const Result<nlohmann::json>& result) {
    if (reply_ == nullptr) {
      return;
    }
    if (result) {
      // Answered as JSON text, which the page parses once: handing over a large value as an
      // object costs far more than the text. Text that is not valid UTF-8 (a file name, say) is
      // answered with U+FFFD in its place.
      const std::string text = bridge::answer_text(*result);
      JSCValue* value = jsc_value_new_string(jsc_value_get_context(message_), text.c_str());
      webkit_script_message_reply_return_value(reply_, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply_, result.error().c_str());
    }
    release();
  }

  void reject(const char* text) {
    if (reply_ != nullptr) {
      webkit_script_message_reply_return_error_message(reply_, text);
      release();
    }
  }

 private:
  static constexpr const char* kDocumentGone = "the call was dropped unanswered";

  void release() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(message_);
    reply_ = nullptr;
    message_ = nullptr;
  }

  WebKitScriptMessageReply* reply_;
  JSCValue* message_;
};

void PendingCalls::add(const std::shared_ptr<PendingCall>& call) {
  std::erase_if(calls_, [](const std::weak_ptr<PendingCall>& c) { return c.expired(); });
  calls_.push_back(call);
}

void PendingCalls::reject_all() {
  auto calls = std::exchange(calls_, {});
  for (const auto& weak : calls) {
    if (auto call = weak.lock()) {
      call->reject("the document that made the call went away");
    }
  }
}

namespace {

gboolean on_message(WebKitUserContentManager* /*manager*/, JSCValue* message,
                    WebKitScriptMessageReply* reply, gpointer data) {
  auto& wiring = *static_cast<BridgeWiring*>(data);
  bridge::Call call;
  call.operation = property(message, "operation");
  call.origin = property(message, "origin");
  const std::string token = property(message, "token");
  auto window = wiring.window_for_token(token);
  call.window = window;
  // Arguments are an object; anything else counts as none, so every key reads as missing.
  call.args = bridge::parse_arguments(property(message, "args"));
  auto pending = std::make_shared<PendingCall>(reply, message);
  if (window != nullptr) {
    window->pending_calls().add(pending);
  }
  wiring.host->invoke(std::move(call),
                      [pending = std::move(pending)](const Result<nlohmann::json>& result) {
                        pending->answer(result);
                      });
  return TRUE;
}

}  // namespace

WebKitUserContentManager* make_bridge_content_manager(BridgeWiring& wiring) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  g_signal_connect(manager, "script-message-with-reply-received::qelw", G_CALLBACK(on_message),
                   &wiring);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "qelw",
                                                                         kBridgeWorld);
  WebKitUserScript* isolated = webkit_user_script_new_for_world(
      page_scripts::kIsolated.data(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
  WebKitUserScript* api = webkit_user_script_new(
      page_scripts::kPageInterface.data(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  WebKitUserScript* embeds =
      webkit_user_script_new(page_scripts::kEmbeds.data(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, isolated);
  webkit_user_content_manager_add_script(manager, api);
  webkit_user_content_manager_add_script(manager, embeds);
  webkit_user_script_unref(isolated);
  webkit_user_script_unref(api);
  webkit_user_script_unref(embeds);
  return manager;
}

void send_view_token(WebKitWebView* view, const std::string& token) {
  // The token is made of hex digits only: splicing it into the script is safe.
  const std::string script = "globalThis.__qelViewToken = \"" + token +
                             "\"; if (globalThis.__qelFlush) globalThis.__qelFlush();";
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      kBridgeWorld, "qel-shell://bridge/token.js", nullptr, nullptr,
                                      nullptr);
}

void deliver_event(WebKitWebView* view, const std::string& name, const std::string& payload_json) {
  auto payload = nlohmann::json::parse(payload_json, nullptr, false);
  if (payload.is_discarded()) {
    payload = nullptr;
  }
  const std::string message = nlohmann::json{{"event", name}, {"payload", std::move(payload)}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&arguments, "{sv}", "message", g_variant_new_string(message.c_str()));
  static constexpr char kBody[] =
      "document.dispatchEvent(new CustomEvent('qel-event', {detail: message}))";
  webkit_web_view_call_async_javascript_function(view, kBody, -1, g_variant_builder_end(&arguments),
                                                 kBridgeWorld, "qel-shell://bridge/event.js",
                                                 nullptr, nullptr, nullptr);
}

}  // namespace qel::runtime::gtk
