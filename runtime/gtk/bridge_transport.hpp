// Carries bridge invocations between pages and the runtime. The shell's web-process extension
// (web_extension/) gives the top document of every view a native way in; a call reaches the
// view that shows the document as a user message carrying the document's real origin, and the
// answer goes back as the message's reply. Pages cannot forge either: the view is the engine's,
// and the origin is read where the page's scripts cannot reach.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <webkit2/webkit2.h>

#include "runtime/app/backend.hpp"

namespace qel::runtime::gtk {

class GtkWebWindow;

// The script world in which events reach the page interface.
inline constexpr const char* kBridgeWorld = "qelworld";

struct BridgeWiring {
  BackendHost* host = nullptr;
  std::function<std::shared_ptr<GtkWebWindow>(WebKitWebView* view)> window_for_view;
};

// Makes the context's web processes load the shell's extension from the folder beside the
// program. Must run before the context loads anything. False, told on standard error, when the
// extension is not there.
bool load_bridge_extension(WebKitWebContext* context);

// A content manager with the page script interface; without the extension, every call it
// makes fails at once.
WebKitUserContentManager* make_bridge_content_manager(bool extension_loaded);

// Takes the calls of the view's pages.
void connect_bridge(WebKitWebView* view, BridgeWiring& wiring);

// Dispatches an event's text to the view's top document, when that document still has the
// origin the listener had (a document that has since replaced it gets nothing).
void deliver_event(WebKitWebView* view, const std::string& text, const std::string& origin);

}  // namespace qel::runtime::gtk
