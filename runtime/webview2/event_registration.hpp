// A handler added to an engine event, removed again when the registration goes out of scope.
#pragma once

#include <functional>
#include <utility>

#include "runtime/base/result.hpp"
#include "runtime/webview2/com_ptr.hpp"
#include "runtime/webview2/hresult.hpp"
#include "runtime/webview2/sdk.hpp"

namespace qel::runtime::webview2 {

// Holds the one removal action of a subscription. Being move-only, each registration removes its
// handler at most once.
class EventRegistration {
 public:
  EventRegistration() = default;
  explicit EventRegistration(std::function<void()> remove) : remove_(std::move(remove)) {}
  EventRegistration(EventRegistration&& other) noexcept
      : remove_(std::exchange(other.remove_, nullptr)) {}
  // The removal held so far runs before taking over, so the subscription being replaced is removed
  // and not leaked.
  EventRegistration& operator=(EventRegistration&& other) noexcept {
    if (this != &other) {
      reset();
      remove_ = std::exchange(other.remove_, nullptr);
    }
    return *this;
  }
  EventRegistration(const EventRegistration&) = delete;
  EventRegistration& operator=(const EventRegistration&) = delete;
  ~EventRegistration() { reset(); }

  // remove_ is cleared before it is called, so a reset reached again from inside the removal does
  // nothing.
  void reset() {
    if (remove_) {
      std::exchange(remove_, nullptr)();
    }
  }

 private:
  std::function<void()> remove_;
};

// subscribe(webview, &ICoreWebView2::add_NavigationStarting,
//           &ICoreWebView2::remove_NavigationStarting, handler, "what")
template <class Source, class Add, class Remove, class Handler>
Result<EventRegistration> subscribe(const ComPtr<Source>& source, Add add, Remove remove,
                                    const ComPtr<Handler>& handler, std::string_view what) {
  EventRegistrationToken token{};
  // The add call fills the token, which is the only key the remove call accepts later.
  if (auto checked = check((source.get()->*add)(handler.get(), &token), what); !checked) {
    return fail(checked.error());
  }
  // The closure copies the ComPtr, holding a reference to the source so the removal still has an
  // object to call after the caller's pointer is gone.
  return EventRegistration([source, remove, token] { (source.get()->*remove)(token); });
}

}  // namespace qel::runtime::webview2
