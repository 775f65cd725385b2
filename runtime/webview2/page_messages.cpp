/*
 * Reads a page's web message into a PageCall and builds the JSON text of its answer.
 * read_page_call accepts only an object with a string operation. It parses args only from a string
 * and keeps the claimed origin only when it equals the sender address's origin. reply_text
 * concatenates id, ok and value into one object.
 */
#include "runtime/webview2/page_messages.hpp"

#include "runtime/bridge/arguments.hpp"
#include "runtime/bridge/json_answer.hpp"
#include "runtime/url/url.hpp"

namespace qel::runtime::webview2 {
namespace {

std::string dump(const nlohmann::json& value) {
  // Compact output, with invalid UTF-8 replaced instead of throwing.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::optional<PageCall> read_page_call(std::string_view message_json, std::string_view source,
                                       bool sandboxed) {
  // Parsing without exceptions: malformed text yields a discarded value, which is no object and so
  // gives nullopt.
  const auto message = nlohmann::json::parse(message_json, nullptr, false);
  if (!message.is_object()) {
    return std::nullopt;
  }
  const auto operation = message.find("operation");
  if (operation == message.end() || !operation->is_string()) {
    return std::nullopt;
  }
  PageCall call;
  call.operation = operation->get<std::string>();
  if (const auto args = message.find("args"); args != message.end() && args->is_string()) {
    call.args = bridge::parse_arguments(args->get_ref<const std::string&>());
  }
  call.origin = "null";
  const auto claimed = message.find("origin");
  if (!sandboxed && claimed != message.end() && claimed->is_string()) {
    if (const auto address = url::parse(source);
        address && address->origin() == claimed->get_ref<const std::string&>()) {
      call.origin = address->origin();
    }
  }
  // Any JSON value is copied as the id; without one the id stays JSON null.
  if (const auto id = message.find("id"); id != message.end()) {
    call.id = *id;
  }
  return call;
}

std::string reply_text(const nlohmann::json& id, const Result<nlohmann::json>& result) {
  std::string text = R"({"id":)" + dump(id);
  if (result) {
    text += R"(,"ok":true,"value":)" + bridge::answer_text(*result);
  } else {
    text += R"(,"ok":false,"value":)" + dump(nlohmann::json(result.error()));
  }
  text += '}';
  return text;
}

}  // namespace qel::runtime::webview2
