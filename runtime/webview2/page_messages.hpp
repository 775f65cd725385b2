// The bridge's messages between the page interface (transport.js) and the shell: a call
// arrives as a web message {operation, args, origin, id}; its answer goes back as the JSON
// text the page interface reads; events are the page channel's text (bridge::event_text).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "runtime/base/result.hpp"

namespace qel::runtime::webview2 {

struct PageCall {
  std::string operation;
  nlohmann::json args = nlohmann::json::object();
  // The caller's origin: the one the page's script read at the document's creation, when it
  // agrees with the origin of the address the engine reports for the sending document, and
  // "null" (refused by every access check) when it does not. A page can thus never claim a
  // wider origin than its own address. A document the engine's facts show sandboxed into an
  // opaque origin is "null" whatever it claims, although its address is not opaque.
  std::string origin;
  nlohmann::json id;
};

// Nothing for a message that is no call (not an object, or no operation). `source` is the
// address of the sending document and `sandboxed` whether it has an opaque origin, both as the
// engine reports them.
std::optional<PageCall> read_page_call(std::string_view message_json, std::string_view source,
                                       bool sandboxed);

// The answer the page interface receives for the call with this id.
std::string reply_text(const nlohmann::json& id, const Result<nlohmann::json>& result);

}  // namespace qel::runtime::webview2
