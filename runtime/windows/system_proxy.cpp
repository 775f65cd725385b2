// The proxy choice through WinHTTP, as the web engine makes it: the current user's Internet
// settings, with automatic detection (WPAD) and a configuration script (PAC) run by WinHTTP,
// and the manual proxy and bypass list otherwise. Windows programs do not read proxy
// environment variables, so they do not count here.
#include "runtime/updater/system_proxy.hpp"

#include <windows.h>
#include <winhttp.h>

#include <memory>
#include <string>

#include "runtime/windows/text.hpp"

namespace qel::runtime::updater {

namespace {

std::string narrow(const wchar_t* text) {
  if (text == nullptr) {
    return {};
  }
  auto utf8 = windows::to_utf8(text);
  return utf8 ? std::move(*utf8) : std::string{};
}

struct SessionDeleter {
  void operator()(void* session) const { WinHttpCloseHandle(session); }
};

// WinHTTP's answer for the automatic settings.
AutoProxyAnswer automatic_answer(std::string_view url, const WindowsProxySettings& settings,
                                 const std::wstring& script) {
  const std::unique_ptr<void, SessionDeleter> session(
      WinHttpOpen(L"qel-updater", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                  WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) {
    return {std::nullopt, windows::last_error_text("WinHttpOpen")};
  }
  // A script that takes long (an unreachable WPAD or PAC host) must not hold the updater.
  WinHttpSetTimeouts(session.get(), 5000, 5000, 5000, 5000);
  auto wide_url = windows::to_wide(url);
  if (!wide_url) {
    return {std::nullopt, wide_url.error()};
  }
  WINHTTP_AUTOPROXY_OPTIONS options{};
  if (settings.auto_detect) {
    options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  if (!script.empty()) {
    // With both, detection is tried first and the script's address after it.
    options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = script.c_str();
  }
  options.fAutoLogonIfChallenged = TRUE;
  WINHTTP_PROXY_INFO info{};
  if (WinHttpGetProxyForUrl(session.get(), wide_url->c_str(), &options, &info) == FALSE) {
    return {std::nullopt, windows::last_error_text("WinHttpGetProxyForUrl")};
  }
  AutoProxyAnswer answer;
  answer.proxies = info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY ? narrow(info.lpszProxy)
                                                                        : std::string("DIRECT");
  if (info.lpszProxyBypass != nullptr && bypassed(url_host(url), narrow(info.lpszProxyBypass))) {
    answer.proxies = "DIRECT";
  }
  GlobalFree(info.lpszProxy);
  GlobalFree(info.lpszProxyBypass);
  return answer;
}

}  // namespace

ProxyChoice system_proxy_choice(std::string_view url) {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (WinHttpGetIEProxyConfigForCurrentUser(&config) == FALSE) {
    return ProxyChoice{{ProxyRoute{}},
                       windows::last_error_text("WinHttpGetIEProxyConfigForCurrentUser")};
  }
  WindowsProxySettings settings;
  settings.auto_detect = config.fAutoDetect != FALSE;
  settings.auto_config_url = narrow(config.lpszAutoConfigUrl);
  settings.proxy = narrow(config.lpszProxy);
  settings.bypass = narrow(config.lpszProxyBypass);
  std::wstring script = config.lpszAutoConfigUrl != nullptr ? config.lpszAutoConfigUrl : L"";
  GlobalFree(config.lpszAutoConfigUrl);
  GlobalFree(config.lpszProxy);
  GlobalFree(config.lpszProxyBypass);

  std::optional<AutoProxyAnswer> automatic;
  if (settings.auto_detect || !script.empty()) {
    automatic = automatic_answer(url, settings, script);
  }
  return windows_choice(url, settings, automatic);
}

}  // namespace qel::runtime::updater
