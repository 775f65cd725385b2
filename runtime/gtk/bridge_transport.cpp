#include "runtime/gtk/bridge_transport.hpp"

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "runtime/base/stderr_line.hpp"
#include "runtime/bridge/arguments.hpp"
#include "runtime/bridge/json_answer.hpp"
#include "runtime/gtk/bridge_messages.hpp"
#include "runtime/gtk/gtk_window.hpp"
#include "runtime/gtk/page_scripts.hpp"

namespace qel::runtime::gtk {
namespace {

// The native way in where the extension could not be loaded: every call then fails with a text
// that says why, instead of waiting for an answer that cannot come.
constexpr char kExtensionMissing[] = R"js(
Object.defineProperty(window, "__qelBridge", {
  configurable: true,
  value: (operation, args, callback) => callback(false, "the shell's bridge is not available"),
});
)js";

GVariant* reply_body(bool ok, const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return g_variant_new(bridge_messages::kReplyType, ok ? TRUE : FALSE, text.c_str());
  }
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  GVariant* body = g_variant_new(bridge_messages::kReplyType, ok ? TRUE : FALSE, valid);
  g_free(valid);
  return body;
}

}  // namespace

// One call waiting for its answer: the engine's message, answered once. A call left without
// an answer (the shell dropped it) is answered as dropped, so the page never waits for good.
class PendingCall {
 public:
  explicit PendingCall(WebKitUserMessage* message)
      : message_(WEBKIT_USER_MESSAGE(g_object_ref(message))) {}
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;
  ~PendingCall() { reject(bridge_messages::kNoAnswer); }

  void answer(const Result<nlohmann::json>& result) {
    // Answered as JSON text, which the page parses once: handing over a large value as an
    // object costs far more than the text. Text that is not valid UTF-8 (a file name, say) is
    // answered with U+FFFD in its place.
    if (result) {
      send(true, bridge::answer_text(*result));
    } else {
      send(false, result.error());
    }
  }

 private:
  void reject(const char* text) { send(false, text); }

  void send(bool ok, const std::string& text) {
    if (message_ == nullptr) {
      return;
    }
    webkit_user_message_send_reply(
        message_, webkit_user_message_new(bridge_messages::kReply, reply_body(ok, text)));
    g_object_unref(message_);
    message_ = nullptr;
  }

  WebKitUserMessage* message_;
};

namespace {

gboolean on_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
  if (g_strcmp0(webkit_user_message_get_name(message), bridge_messages::kCall) != 0) {
    return FALSE;
  }
  GVariant* body = webkit_user_message_get_parameters(message);
  auto pending = std::make_shared<PendingCall>(message);
  if (body == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE(bridge_messages::kCallType))) {
    return TRUE;  // answered, as dropped, when `pending` goes
  }
  const char* operation = nullptr;
  const char* args = nullptr;
  const char* origin = nullptr;
  g_variant_get(body, "(&s&s&s)", &operation, &args, &origin);
  auto& wiring = *static_cast<BridgeWiring*>(data);
  bridge::Call call;
  call.operation = operation;
  call.origin = origin;
  auto window = wiring.window_for_view(view);
  call.window = window;
  // Arguments are an object; anything else counts as none, so every key reads as missing.
  call.args = bridge::parse_arguments(args);
  // The reply answers this message, which only the calling document can receive.
  call.reply_reaches_only_the_caller = true;
  wiring.host->invoke(std::move(call),
                      [pending = std::move(pending)](const Result<nlohmann::json>& result) {
                        pending->answer(result);
                      });
  return TRUE;
}

}  // namespace

bool load_bridge_extension(WebKitWebContext* context) {
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    write_stderr_line("cannot find the shell's bridge extension: " + error.message());
    return false;
  }
  const auto folder = program.parent_path() / bridge_messages::kExtensionFolder;
  if (!std::filesystem::is_regular_file(folder / bridge_messages::kExtensionLibrary, error)) {
    write_stderr_line("the shell's bridge extension is missing: " +
                      (folder / bridge_messages::kExtensionLibrary).string());
    return false;
  }
  // Set before the context loads anything, so that its first web process has it already.
  webkit_web_context_set_web_extensions_directory(context, folder.c_str());
  return true;
}

WebKitUserContentManager* make_bridge_content_manager(bool extension_loaded) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  const auto add = [manager](const char* source, WebKitUserContentInjectedFrames frames) {
    WebKitUserScript* script = webkit_user_script_new(
        source, frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
  };
  if (!extension_loaded) {
    add(kExtensionMissing, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);
  }
  add(page_scripts::kPageInterface.data(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);
  add(page_scripts::kEmbeds.data(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
  return manager;
}

void connect_bridge(WebKitWebView* view, BridgeWiring& wiring) {
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_message), &wiring);
}

void deliver_event(WebKitWebView* view, const std::string& message, const std::string& origin) {
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&arguments, "{sv}", "message", g_variant_new_string(message.c_str()));
  g_variant_builder_add(&arguments, "{sv}", "origin", g_variant_new_string(origin.c_str()));
  // Read in the shell's own world, where the page cannot redefine it: a document that has
  // replaced the listening one while the event was on its way is not its addressee.
  static constexpr char kBody[] =
      "if (window.origin === origin && origin !== 'null') "
      "document.dispatchEvent(new CustomEvent('qel-event', {detail: message}))";
  webkit_web_view_call_async_javascript_function(view, kBody, -1, g_variant_builder_end(&arguments),
                                                 kBridgeWorld, "qel-shell://bridge/event.js",
                                                 nullptr, nullptr, nullptr);
}

}  // namespace qel::runtime::gtk
