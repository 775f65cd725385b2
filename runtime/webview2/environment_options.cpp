/*
 * Implements the environment-options properties over plain members. Each string getter hands out a
 * fresh CoTaskMemAlloc copy that the caller frees, each setter stores its own copy, and flag
 * getters write TRUE or FALSE.
 */
#include "runtime/webview2/environment_options.hpp"

#include "runtime/webview2/co_task_string.hpp"

namespace qel::runtime::webview2 {
namespace {

// A null out-parameter gives E_POINTER. A failed allocation leaves *out null and returns
// E_OUTOFMEMORY.
HRESULT give(const std::wstring& text, LPWSTR* out) {
  if (out == nullptr) {
    return E_POINTER;
  }
  *out = co_task_copy(text);
  return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

HRESULT take(LPCWSTR text, std::wstring& into) {
  // A null argument clears the value rather than failing, so setters never report an error.
  into = text == nullptr ? std::wstring() : std::wstring(text);
  return S_OK;
}

HRESULT give_flag(bool flag, BOOL* out) {
  if (out == nullptr) {
    return E_POINTER;
  }
  *out = flag ? TRUE : FALSE;
  return S_OK;
}

}  // namespace

HRESULT EnvironmentOptions::get_AdditionalBrowserArguments(LPWSTR* value) {
  return give(arguments_, value);
}
HRESULT EnvironmentOptions::put_AdditionalBrowserArguments(LPCWSTR value) {
  return take(value, arguments_);
}
HRESULT EnvironmentOptions::get_Language(LPWSTR* value) {
  return give(language_, value);
}
HRESULT EnvironmentOptions::put_Language(LPCWSTR value) {
  return take(value, language_);
}
HRESULT EnvironmentOptions::get_TargetCompatibleBrowserVersion(LPWSTR* value) {
  // The loader reads this back to decide which runtime interfaces match the SDK.
  return give(target_version_, value);
}
HRESULT EnvironmentOptions::put_TargetCompatibleBrowserVersion(LPCWSTR value) {
  return take(value, target_version_);
}
HRESULT EnvironmentOptions::get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) {
  return give_flag(single_sign_on_, allow);
}
HRESULT EnvironmentOptions::put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) {
  // Any nonzero BOOL counts as true, not only TRUE.
  single_sign_on_ = allow != FALSE;
  return S_OK;
}
HRESULT EnvironmentOptions::get_AreBrowserExtensionsEnabled(BOOL* value) {
  return give_flag(browser_extensions_, value);
}
HRESULT EnvironmentOptions::put_AreBrowserExtensionsEnabled(BOOL value) {
  browser_extensions_ = value != FALSE;
  return S_OK;
}

}  // namespace qel::runtime::webview2
