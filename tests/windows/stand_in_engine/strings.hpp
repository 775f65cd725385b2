// Text for the stand-in: UTF-16 at the interfaces, UTF-8 in the control channel.
#pragma once

#include <string>
#include <string_view>

#include "runtime/webview2/co_task_string.hpp"
#include "runtime/windows/text.hpp"

namespace qel::stand_in {

inline std::string narrow(std::wstring_view text) {
  return runtime::windows::to_utf8(text).value_or("(not UTF-16)");
}
inline std::wstring widen(std::string_view text) {
  return runtime::windows::to_wide(text).value_or(L"");
}
inline std::wstring from(LPCWSTR text) {
  return text == nullptr ? std::wstring() : text;
}

// Answers a string out-parameter.
inline HRESULT give(std::wstring_view text, LPWSTR* out) {
  if (out == nullptr) {
    return E_POINTER;
  }
  *out = runtime::webview2::co_task_copy(text);
  return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

template <class Value>
HRESULT give_value(Value value, Value* out) {
  if (out == nullptr) {
    return E_POINTER;
  }
  *out = value;
  return S_OK;
}

// Answers an interface out-parameter with a reference of the caller's own.
template <class Interface, class Held>
HRESULT give_object(const runtime::webview2::ComPtr<Held>& object, Interface** out) {
  if (out == nullptr) {
    return E_POINTER;
  }
  *out = object.get();
  if (*out != nullptr) {
    (*out)->AddRef();
  }
  return S_OK;
}

}  // namespace qel::stand_in
