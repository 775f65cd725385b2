// Strings that cross the engine's interfaces in memory of CoTaskMemAlloc.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "runtime/base/result.hpp"
#include "runtime/webview2/hresult.hpp"
#include "runtime/webview2/sdk.hpp"
#include "runtime/windows/text.hpp"

namespace qel::runtime::webview2 {

// A string the engine handed over (an out-parameter), freed when it goes out of scope.
class CoTaskString {
 public:
  CoTaskString() = default;
  CoTaskString(const CoTaskString&) = delete;
  CoTaskString& operator=(const CoTaskString&) = delete;
  ~CoTaskString() { CoTaskMemFree(text_); }

  LPWSTR* put() {
    CoTaskMemFree(std::exchange(text_, nullptr));
    return &text_;
  }
  std::wstring_view view() const { return text_ == nullptr ? std::wstring_view() : text_; }

 private:
  LPWSTR text_ = nullptr;
};

// Reads a string property, e.g. read_string(*args, &ICoreWebView2NavigationStartingEventArgs::
// get_Uri, "the navigation's address"), as UTF-8.
template <class Object, class Getter>
Result<std::string> read_string(Object& object, Getter getter, std::string_view what) {
  CoTaskString text;
  if (auto checked = check((object.*getter)(text.put()), what); !checked) {
    return fail(checked.error());
  }
  return windows::to_utf8(text.view());
}

// A copy in CoTaskMemAlloc memory, for an out-parameter that the caller frees; null when
// memory runs out.
inline LPWSTR co_task_copy(std::wstring_view text) {
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (copy != nullptr) {
    text.copy(copy, text.size());
    copy[text.size()] = L'\0';
  }
  return copy;
}

}  // namespace qel::runtime::webview2
