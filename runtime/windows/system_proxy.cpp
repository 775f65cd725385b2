// The proxy choice through WinHTTP, as the web engine makes it: the current user's Internet
// settings, with automatic detection (WPAD) and a configuration script (PAC) run by WinHTTP,
// and the manual proxy and bypass list otherwise. Windows programs do not read proxy
// environment variables, so they do not count here.
#include "runtime/updater/system_proxy.hpp"

#include <windows.h>
#include <winhttp.h>

#include <memory>
#include <optional>
#include <string>

#include "runtime/windows/handle.hpp"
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

// How long the resolver may take at most; WinHTTP's own timeouts end a slow script sooner.
constexpr DWORD kResolverWait = 30000;

// A resolver's call, waited for by the caller and ended by WinHTTP's callback.
struct ResolverCall {
  windows::Handle done{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  DWORD error = ERROR_SUCCESS;
};

void CALLBACK resolver_status(HINTERNET /*handle*/, DWORD_PTR context, DWORD status, LPVOID info,
                              DWORD /*length*/) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): WinHTTP hands the context back as an integer.
  auto* call = reinterpret_cast<ResolverCall*>(context);
  if (call == nullptr) {
    return;
  }
  if (status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR && info != nullptr) {
    call->error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
  }
  SetEvent(call->done.get());
}

// One entry of the resolver's result in the script's own words ("PROXY host:port", "DIRECT").
std::string result_entry(const WINHTTP_PROXY_RESULT_ENTRY& entry) {
  if (entry.fProxy == FALSE || entry.fBypass != FALSE) {
    return "DIRECT";
  }
  const char* keyword = "PROXY";
  if (entry.ProxyScheme == INTERNET_SCHEME_HTTPS) {
    keyword = "HTTPS";
  } else if (entry.ProxyScheme == INTERNET_SCHEME_SOCKS) {
    keyword = "SOCKS";
  }
  return std::string(keyword) + " " + narrow(entry.pwszProxy) + ":" +
         std::to_string(entry.ProxyPort);
}

// The automatic settings' whole answer, in the script's order and with its direct entries, as
// WinHTTP's proxy resolver gives it; nothing where the resolver cannot be made or does not
// answer in time, and the caller asks the older way (which keeps only the proxies).
std::optional<AutoProxyAnswer> resolver_answer(const std::wstring& url,
                                               WINHTTP_AUTOPROXY_OPTIONS& options) {
  std::unique_ptr<void, SessionDeleter> session(
      WinHttpOpen(L"qel-updater", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                  WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
  if (!session) {
    return std::nullopt;
  }
  WinHttpSetTimeouts(session.get(), 5000, 5000, 5000, 5000);
  // The callback goes on the session, before the resolver is made from it; each call brings
  // its own context.
  auto call = std::make_unique<ResolverCall>();
  if (!call->done || WinHttpSetStatusCallback(session.get(), resolver_status,
                                              WINHTTP_CALLBACK_FLAG_REQUEST_ERROR |
                                                  WINHTTP_CALLBACK_FLAG_GETPROXYFORURL_COMPLETE,
                                              0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    return std::nullopt;
  }
  HINTERNET made = nullptr;
  if (WinHttpCreateProxyResolver(session.get(), &made) != ERROR_SUCCESS || made == nullptr) {
    return std::nullopt;
  }
  std::unique_ptr<void, SessionDeleter> resolver(made);
  const DWORD started = WinHttpGetProxyForUrlEx(resolver.get(), url.c_str(), &options,
                                                reinterpret_cast<DWORD_PTR>(call.get()));
  if (started != ERROR_IO_PENDING) {
    return AutoProxyAnswer{std::nullopt, windows::error_text("WinHttpGetProxyForUrlEx", started)};
  }
  if (WaitForSingleObject(call->done.get(), kResolverWait) != WAIT_OBJECT_0) {
    // The callback may still come: its context and handles are left to it rather than freed
    // under it.
    (void)call.release();
    (void)resolver.release();
    (void)session.release();
    return std::nullopt;  // asked again the older way
  }
  if (call->error != ERROR_SUCCESS) {
    return AutoProxyAnswer{std::nullopt,
                           windows::error_text("WinHttpGetProxyForUrlEx", call->error)};
  }
  WINHTTP_PROXY_RESULT result{};
  if (const DWORD read = WinHttpGetProxyResult(resolver.get(), &result); read != ERROR_SUCCESS) {
    return AutoProxyAnswer{std::nullopt, windows::error_text("WinHttpGetProxyResult", read)};
  }
  std::string proxies;
  for (DWORD i = 0; i < result.cEntries; ++i) {
    proxies += (proxies.empty() ? "" : "; ") + result_entry(result.pEntries[i]);
  }
  WinHttpFreeProxyResult(&result);
  return AutoProxyAnswer{proxies.empty() ? std::string("DIRECT") : proxies, ""};
}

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
  if (auto ordered = resolver_answer(*wide_url, options)) {
    return std::move(*ordered);
  }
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
