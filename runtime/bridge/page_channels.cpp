/*
 * Keeps, per window, the calls and event subscriptions of its current document, so that answers
 * and events never cross into a later document. Calls enter through track, listen and unlisten,
 * which use caller to check that the call's document is still the one Documents reports as
 * current. Events go out through deliver, which sends only to channels with a listener whose
 * Window still exists. closed and document_replaced end a document through end_document, which
 * clears its listening and lets go of each Pending still alive. A Pending is held strongly by its
 * reply closure and weakly by the channel, so destroying the closure frees the record.
 */
#include "runtime/bridge/page_channels.hpp"

#include <utility>

#include "runtime/base/page_calls.hpp"

namespace qel::runtime::bridge {

// A call still owed an answer. Answered once: by its operation, or by its document's end.
struct PageChannels::Pending {
  Reply wire;
  bool tell_when_gone = false;

  void answer(Result<nlohmann::json> result) {
    // std::exchange clears the wire before it is called, so a second answer, or an answer after
    // let_go, finds nothing and the backend's reply runs at most once.
    if (auto reply = std::exchange(wire, nullptr)) {
      reply(std::move(result));
    }
  }

  // Its document has ended.
  void let_go() {
    // A "gone" answer is sent only when the wire reaches the caller alone; otherwise the wire is
    // dropped unanswered, so the answer cannot land in whichever document the window shows next.
    if (tell_when_gone) {
      answer(fail(std::string(kDocumentGone)));
    } else {
      wire = nullptr;
    }
  }
};

std::string event_text(std::string_view name, std::string_view payload_json) {
  // Parsed without exceptions: text that is not JSON yields a discarded value, which becomes null.
  auto payload = nlohmann::json::parse(payload_json, nullptr, false);
  if (payload.is_discarded()) {
    payload = nullptr;
  }
  // Dumped compact, with the replace error handler so invalid UTF-8 in the name or payload becomes
  // replacement characters instead of throwing.
  return nlohmann::json{{"event", name}, {"payload", std::move(payload)}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

PageChannels::PageChannels() : documents_(std::make_shared<Documents>()) {}

PageChannels::Channel& PageChannels::channel(std::string_view window) {
  auto found = channels_.find(window);
  if (found == channels_.end()) {
    // Made on first use, so a channel can exist before opened has set its window.
    found = channels_.emplace(std::string(window), Channel{}).first;
  }
  return found->second;
}

PageChannels::Channel* PageChannels::caller(const Call& call) {
  if (call.window == nullptr) {
    return nullptr;
  }
  const std::string& label = call.window->label();
  // Documents are compared by number: with current document 3, a call made by document 2 gets
  // nullptr.
  return call.document == documents_->current(label) ? &channel(label) : nullptr;
}

void PageChannels::opened(const std::shared_ptr<Window>& window) {
  channel(window->label()).window = window;
}

void PageChannels::closed(std::string_view window) {
  if (const auto found = channels_.find(window); found != channels_.end()) {
    // The channel is moved out and erased first; end_document then works on the local copy.
    auto gone = std::move(found->second);
    channels_.erase(found);
    end_document(gone);
  }
  // Forgotten even when the window never had a channel.
  documents_->forget(window);
}

void PageChannels::document_replaced(std::string_view window) {
  documents_->replace(window);
  // channel() makes an empty channel if the window had none.
  end_document(channel(window));
}

void PageChannels::end_document(Channel& channel) {
  channel.events.clear();
  // The list is swapped out before any call is let go, so replies running inside let_go see an
  // empty list.
  auto pending = std::exchange(channel.pending, {});
  for (const auto& weak : pending) {
    if (const auto call = weak.lock()) {
      call->let_go();
    }
  }
}

Reply PageChannels::track(const Call& call, Reply wire) {
  auto pending =
      std::make_shared<Pending>(Pending{std::move(wire), call.reply_reaches_only_the_caller});
  Channel* owner = caller(call);
  if (owner == nullptr) {
    // The document had already ended when its call came in.
    pending->let_go();
    // This reply ignores every answer, since let_go has already answered or dropped the wire.
    return [](const Result<nlohmann::json>&) {};
  }
  // Records whose reply closure has been destroyed are pruned on each new call, so the list does
  // not grow with every call ever made.
  std::erase_if(owner->pending, [](const std::weak_ptr<Pending>& p) { return p.expired(); });
  owner->pending.push_back(pending);
  // The closure holds the only strong reference; the channel's weak_ptr lets end_document reach
  // the call only while the closure exists.
  return [pending](Result<nlohmann::json> result) { pending->answer(std::move(result)); };
}

void PageChannels::listen(const Call& call, std::string event) {
  if (Channel* listener = caller(call)) {
    // Listening again for the same event replaces the stored origin.
    listener->events.insert_or_assign(std::move(event), call.origin);
  }
}

void PageChannels::unlisten(const Call& call, std::string_view event) {
  if (Channel* listener = caller(call)) {
    if (const auto found = listener->events.find(event); found != listener->events.end()) {
      listener->events.erase(found);
    }
  }
}

void PageChannels::deliver(const Channel& channel, std::string_view name,
                           const std::string& payload_json) {
  const auto listening = channel.events.find(name);
  if (listening == channel.events.end()) {
    return;
  }
  if (const auto window = channel.window.lock()) {
    // Sent with the origin recorded by listen; nothing is sent once the Window object is gone.
    window->deliver_to_page(event_text(name, payload_json), listening->second);
  }
}

void PageChannels::emit(std::string_view name, const std::string& payload_json) {
  for (const auto& [label, channel] : channels_) {
    deliver(channel, name, payload_json);
  }
}

void PageChannels::emit_to(std::string_view window, std::string_view name,
                           const std::string& payload_json) {
  if (const auto found = channels_.find(window); found != channels_.end()) {
    deliver(found->second, name, payload_json);
  }
}

void PageChannels::emit_to_document(std::string_view window, std::uint64_t document,
                                    std::string_view name, const std::string& payload_json) {
  // The document check keeps an event meant for a replaced document from reaching the one after
  // it.
  if (const auto found = channels_.find(window);
      found != channels_.end() && documents_->current(window) == document) {
    deliver(found->second, name, payload_json);
  }
}

bool PageChannels::listens(std::string_view window, std::string_view event) const {
  const auto found = channels_.find(window);
  return found != channels_.end() && found->second.events.contains(event);
}

}  // namespace qel::runtime::bridge
