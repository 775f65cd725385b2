// The handlers added to one event of one object, and raising the event.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "runtime/webview2/com_ptr.hpp"

namespace qel::stand_in {

using runtime::webview2::ComPtr;

template <class Handler>
class EventList {
 public:
  HRESULT add(Handler* handler, EventRegistrationToken* token) {
    if (handler == nullptr || token == nullptr) {
      return E_POINTER;
    }
    token->value = ++next_;
    handlers_.emplace_back(token->value, ComPtr<Handler>::retain(handler));
    return S_OK;
  }
  HRESULT remove(EventRegistrationToken token) {
    std::erase_if(handlers_, [&](const auto& entry) { return entry.first == token.value; });
    return S_OK;
  }
  bool empty() const { return handlers_.empty(); }
  std::size_t size() const { return handlers_.size(); }

  // Calls each handler in the order they were added; a handler may add or remove handlers.
  template <class... Args>
  void raise(Args... args) const {
    const auto snapshot = handlers_;
    for (const auto& entry : snapshot) {
      entry.second->Invoke(args...);
    }
  }

 private:
  std::vector<std::pair<std::int64_t, ComPtr<Handler>>> handlers_;
  std::int64_t next_ = 0;
};

}  // namespace qel::stand_in
