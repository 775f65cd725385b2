// An owning pointer to a COM interface: one reference, released when it goes out of scope.
#pragma once

#include <utility>

#include "runtime/webview2/iids.hpp"
#include "runtime/webview2/sdk.hpp"

namespace qel::runtime::webview2 {

template <class Interface>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}  // NOLINT(google-explicit-constructor): a null pointer reads as one
  ComPtr(const ComPtr& other) : pointer_(other.pointer_) { add_ref(); }
  ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  ComPtr& operator=(const ComPtr& other) {
    if (this != &other) {
      ComPtr copy(other);
      swap(copy);
    }
    return *this;
  }
  ComPtr& operator=(ComPtr&& other) noexcept {
    ComPtr moved(std::move(other));
    swap(moved);
    return *this;
  }
  ~ComPtr() { reset(); }

  // Takes over a reference the caller already holds (a new object's first one).
  static ComPtr adopt(Interface* pointer) {
    ComPtr result;
    result.pointer_ = pointer;
    return result;
  }
  // Adds a reference of its own to a pointer that someone else holds (an argument of a call).
  static ComPtr retain(Interface* pointer) {
    ComPtr result = adopt(pointer);
    result.add_ref();
    return result;
  }

  Interface* get() const { return pointer_; }
  Interface* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }
  // For an out-parameter of a call: releases what is held and answers the address to fill.
  Interface** put() {
    reset();
    return &pointer_;
  }
  void reset() {
    if (pointer_ != nullptr) {
      std::exchange(pointer_, nullptr)->Release();
    }
  }
  // Hands the reference over to the caller, e.g. into an out-parameter.
  Interface* detach() { return std::exchange(pointer_, nullptr); }
  void swap(ComPtr& other) noexcept { std::swap(pointer_, other.pointer_); }

  // The same object through another of its interfaces; null when it has none such.
  template <class Other>
  ComPtr<Other> query() const {
    ComPtr<Other> result;
    if (pointer_ != nullptr) {
      pointer_->QueryInterface(iid_of<Other>(), reinterpret_cast<void**>(result.put()));
    }
    return result;
  }

  friend bool operator==(const ComPtr& a, const ComPtr& b) { return a.pointer_ == b.pointer_; }

 private:
  void add_ref() {
    if (pointer_ != nullptr) {
      pointer_->AddRef();
    }
  }

  Interface* pointer_ = nullptr;
};

}  // namespace qel::runtime::webview2
