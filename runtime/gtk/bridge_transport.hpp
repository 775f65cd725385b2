// Carries bridge invocations between pages and the runtime: an isolated script world in the
// top frame of every page reads the document's real origin and the view's token, and native
// code maps the token to the calling window. Pages cannot reach that world.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "runtime/backend.hpp"

namespace qel::runtime::gtk {

class GtkWebWindow;

inline constexpr const char* kBridgeWorld = "qelworld";

class PendingCall;

// The calls made from one view's documents and not answered yet.
class PendingCalls {
 public:
  void add(const std::shared_ptr<PendingCall>& call);
  // The view's document went away (a new one committed, or the view closed): its calls are
  // rejected, so no page promise is left waiting; answers that come later are dropped.
  void reject_all();

 private:
  std::vector<std::weak_ptr<PendingCall>> calls_;
};

struct BridgeWiring {
  BackendHost* host = nullptr;
  std::function<std::shared_ptr<GtkWebWindow>(const std::string& token)> window_for_token;
};

// A content manager with the page script interface and the bridge's message handler.
WebKitUserContentManager* make_bridge_content_manager(BridgeWiring& wiring);

// Gives the view's current document its token (run at every commit).
void send_view_token(WebKitWebView* view, const std::string& token);

// Dispatches an event to the page of the view.
void deliver_event(WebKitWebView* view, const std::string& name, const std::string& payload_json);

}  // namespace qel::runtime::gtk
