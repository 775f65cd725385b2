// The IUnknown part of the stand-in's objects: Stub is a generated Unimplemented<I>, which
// knows the interfaces of I's chain.
#pragma once

#include <atomic>
#include <utility>

#include "runtime/webview2/com_ptr.hpp"
#include "tests/windows/stand_in_engine/stubs.hpp"

namespace qel::stand_in {

using runtime::webview2::ComPtr;

// A COM object is destroyed by its own Release, never through a pointer to an interface, so
// the interfaces' destructors need not be virtual.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <class Interface>
class Object : public Unimplemented<Interface> {
 public:
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) {
      return E_POINTER;
    }
    if (!Unimplemented<Interface>::implements(iid)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<Interface*>(this);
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
  Object() = default;
  virtual ~Object() = default;

 private:
  std::atomic<ULONG> references_{1};
};
#pragma GCC diagnostic pop

// A new object of the stand-in with its first reference.
template <class Type, class... Args>
ComPtr<Type> make(Args&&... args) {
  return ComPtr<Type>::adopt(new Type(std::forward<Args>(args)...));
}

}  // namespace qel::stand_in
