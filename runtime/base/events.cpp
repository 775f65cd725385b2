/*
 * Keeps EventBus entries in registration order under one mutex; ids count up from 1. emit copies
 * the matching listeners, then calls them unlocked.
 */
#include "runtime/base/events.hpp"

#include <algorithm>

namespace qel::runtime {

EventId EventBus::add(std::string name, Listener listener, bool once) {
  const std::scoped_lock lock(mutex_);
  const EventId id = next_id_++;
  entries_.push_back({id, std::move(name), std::move(listener), once});
  return id;
}

void EventBus::unlisten(EventId id) {
  const std::scoped_lock lock(mutex_);
  std::erase_if(entries_, [id](const Entry& e) { return e.id == id; });
}

void EventBus::emit(std::string_view name, const std::string& payload) {
  std::vector<Listener> due;
  {
    const std::scoped_lock lock(mutex_);
    for (const auto& e : entries_) {
      if (e.name == name) {
        due.push_back(e.listener);
      }
    }
    // One-shot entries are removed before any listener runs, so a one-shot listener that emits its
    // own event is not called again.
    std::erase_if(entries_, [name](const Entry& e) { return e.once && e.name == name; });
  }
  for (const auto& listener : due) {
    listener(payload);
  }
}

}  // namespace qel::runtime
