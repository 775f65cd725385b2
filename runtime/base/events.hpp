// Named application events with JSON payloads, between native listeners (and, through the
// bridge, pages).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qel::runtime {

using EventId = std::uint64_t;

class EventBus {
 public:
  // The listener gets the payload as JSON text.
  using Listener = std::function<void(const std::string& payload)>;

  EventId listen(std::string name, Listener listener) {
    return add(std::move(name), std::move(listener), false);
  }
  EventId once(std::string name, Listener listener) {
    return add(std::move(name), std::move(listener), true);
  }
  void unlisten(EventId id);
  // Calls every native listener of the event in the order they were added. Listeners run
  // outside the lock, so they may listen, unlisten and emit themselves.
  void emit(std::string_view name, const std::string& payload);

 private:
  struct Entry {
    EventId id;
    std::string name;
    Listener listener;
    bool once;
  };
  EventId add(std::string name, Listener listener, bool once);

  std::mutex mutex_;
  EventId next_id_ = 1;
  std::vector<Entry> entries_;
};

}  // namespace qel::runtime
