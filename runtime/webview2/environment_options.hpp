// The options the engine environment is created with (the SDK's own implementation of them
// needs WRL, which MinGW lacks).
#pragma once

#include <string>

#include "runtime/webview2/com_object.hpp"
#include "runtime/webview2/sdk.hpp"

namespace qel::runtime::webview2 {

class EnvironmentOptions final
    : public ComObject<ICoreWebView2EnvironmentOptions, ICoreWebView2EnvironmentOptions6> {
 public:
  EnvironmentOptions(std::wstring arguments, std::wstring language, bool browser_extensions)
      : arguments_(std::move(arguments)),
        language_(std::move(language)),
        browser_extensions_(browser_extensions) {}

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override;
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override;
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override;
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override;
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override;
  HRESULT STDMETHODCALLTYPE get_AreBrowserExtensionsEnabled(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_AreBrowserExtensionsEnabled(BOOL value) override;

 private:
  std::wstring arguments_;
  std::wstring language_;
  // The runtime version the SDK was made for, as the SDK's own options default it: the loader
  // matches the runtime's interfaces to it.
  std::wstring target_version_ = QEL_WEBVIEW2_TARGET_VERSION;
  bool single_sign_on_ = false;
  bool browser_extensions_;
};

}  // namespace qel::runtime::webview2
