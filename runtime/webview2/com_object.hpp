// The IUnknown part of a COM object of ours: a reference count and QueryInterface over the
// interfaces it implements. The object deletes itself when the last reference goes.
#pragma once

#include <atomic>
#include <utility>

#include "runtime/webview2/com_ptr.hpp"
#include "runtime/webview2/iids.hpp"
#include "runtime/webview2/sdk.hpp"

namespace qel::runtime::webview2 {

// A COM object is destroyed by its own Release, never through a pointer to an interface, so
// the interfaces' destructors need not be virtual.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <class First, class... Rest>
class ComObject : public First, public Rest... {
 public:
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) {
      return E_POINTER;
    }
    *out = nullptr;
    if (iid == iid_of<IUnknown>() || iid == iid_of<First>()) {
      *out = static_cast<First*>(this);
    } else {
      static_cast<void>((try_interface<Rest>(iid, out) || ...));
    }
    if (*out == nullptr) {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) {
      delete this;
    }
    return left;
  }

 protected:
  ComObject() = default;
  virtual ~ComObject() = default;

 private:
  template <class Interface>
  bool try_interface(REFIID iid, void** out) {
    if (iid != iid_of<Interface>()) {
      return false;
    }
    *out = static_cast<Interface*>(this);
    return true;
  }

  std::atomic<ULONG> references_{1};
};
#pragma GCC diagnostic pop

// A new object with its first reference, held through the interface the caller names.
template <class Interface, class Object, class... Args>
ComPtr<Interface> make_com(Args&&... args) {
  return ComPtr<Interface>::adopt(new Object(std::forward<Args>(args)...));
}

}  // namespace qel::runtime::webview2
