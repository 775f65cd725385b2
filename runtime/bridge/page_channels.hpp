// The page channel: everything between a window's documents and the shell but the raw wire.
// One channel per window holds its current document (numbered by Documents), the origin that
// document's calls came with (the engine's, never the page's say), the calls it is still owed
// answers for, and the events it listens for. A committed navigation, a renderer that dies and
// the window's end each end the document, and with it its calls and its listening: nothing
// meant for one document ever reaches the next.
//
// The engine backends give only the wire: a call comes in with the engine's facts, its answer
// goes back through the reply the backend made for it, and an event's text goes to the
// window's top document through Window::deliver_to_page.
//
// Main thread, but for documents(), which any thread may ask.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/app/window.hpp"
#include "runtime/bridge/call.hpp"
#include "runtime/bridge/documents.hpp"

namespace qel::runtime::bridge {

// An event as the page interface receives it: {"event": name, "payload": value}; a payload
// that is not JSON arrives as null.
std::string event_text(std::string_view name, std::string_view payload_json);

class PageChannels {
 public:
  PageChannels();

  // Which document of each window is current; shared with the services that keep things per
  // document (the SQL service's transactions).
  Documents& documents() { return *documents_; }
  const std::shared_ptr<Documents>& shared_documents() const { return documents_; }

  // The window's channel opens with the window and closes with it.
  void opened(const std::shared_ptr<Window>& window);
  void closed(std::string_view window);
  // The window's document was replaced by a committed navigation, or died with its renderer.
  void document_replaced(std::string_view window);

  // The reply a call's answer goes through: `wire` (the backend's) while the calling document
  // is current. When the document ends first, the call is answered "went away" when its wire
  // reaches only the caller (Call::reply_reaches_only_the_caller), and dropped when the wire
  // would reach whichever document the window shows by then.
  Reply track(const Call& call, Reply wire);

  // The calling document listens for the event, or stops. A call of a document that is no
  // longer current changes nothing.
  void listen(const Call& call, std::string event);
  void unlisten(const Call& call, std::string_view event);

  // Delivers the event to every document that listens for it; to one window's; to one
  // document's, while it is still the window's current one.
  void emit(std::string_view name, const std::string& payload_json);
  void emit_to(std::string_view window, std::string_view name, const std::string& payload_json);
  void emit_to_document(std::string_view window, std::uint64_t document, std::string_view name,
                        const std::string& payload_json);

  // Whether the window's current document listens for the event; for tests and for whoever
  // must know whether an event would be heard.
  bool listens(std::string_view window, std::string_view event) const;

 private:
  struct Pending;
  struct Channel {
    std::weak_ptr<Window> window;
    // event -> the origin of the document's call that asked for it
    std::map<std::string, std::string, std::less<>> events;
    std::vector<std::weak_ptr<Pending>> pending;
  };

  Channel& channel(std::string_view window);
  // The calling document's channel, or nullptr when the call has no window or its document is
  // no longer the window's current one.
  Channel* caller(const Call& call);
  // The channel's document has ended: its calls are let go and its listening forgotten.
  void end_document(Channel& channel);
  void deliver(const Channel& channel, std::string_view name, const std::string& payload_json);

  std::shared_ptr<Documents> documents_;
  std::map<std::string, Channel, std::less<>> channels_;
};

}  // namespace qel::runtime::bridge
