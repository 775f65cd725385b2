// A completion or event handler of the SDK (an interface whose one method is Invoke) over a
// function: callback<ICoreWebView2NavigationStartingEventHandler>([](ICoreWebView2* sender,
// ICoreWebView2NavigationStartingEventArgs* args) { ...; return S_OK; }).
#pragma once

#include <functional>
#include <utility>

#include "runtime/webview2/com_object.hpp"
#include "runtime/webview2/com_ptr.hpp"
#include "runtime/webview2/sdk.hpp"

namespace qel::runtime::webview2 {

template <class Interface, class Invoke = decltype(&Interface::Invoke)>
class Callback;

template <class Interface, class... Args>
class Callback<Interface, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> final
    : public ComObject<Interface> {
 public:
  using Function = std::function<HRESULT(Args...)>;
  explicit Callback(Function function) : function_(std::move(function)) {}

  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    // Nothing may unwind into the engine's frames.
    try {
      return function_(args...);
    } catch (...) {
      return E_UNEXPECTED;
    }
  }

 private:
  Function function_;
};

template <class Interface, class Function>
ComPtr<Interface> callback(Function&& function) {
  return make_com<Interface, Callback<Interface>>(
      typename Callback<Interface>::Function(std::forward<Function>(function)));
}

}  // namespace qel::runtime::webview2
