// A page's invocation as the engine delivered it, and the reply that answers it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "runtime/app/window.hpp"
#include "runtime/base/result.hpp"

namespace qel::runtime::bridge {

// Answers an invocation once: a JSON value, or an error text that rejects the page's promise.
using Reply = std::function<void(Result<nlohmann::json>)>;

// The calling window and the origin of the document that made the call are the engine's,
// never the page's own say. The origin is serialised as the engine holds it:
// "scheme://host[:port]", or "null" for an opaque origin (a sandboxed document, for one).
struct Call {
  std::string operation;
  nlohmann::json args = nlohmann::json::object();
  std::shared_ptr<Window> window;
  std::string origin;
  // The calling window's document when the call arrived (see documents.hpp); 0 without one.
  // Noted on the main thread, so a task command that runs after the window has moved on
  // still knows whose call it is.
  std::uint64_t document = 0;
  // Whether the backend's reply reaches the calling document only (a reply to the engine's
  // message, say), never a later document of the window: a call its document leaves
  // unanswered is then answered "went away", so the page lets its promise go, instead of
  // being dropped.
  bool reply_reaches_only_the_caller = false;
};

}  // namespace qel::runtime::bridge
