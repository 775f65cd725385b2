// The ways to reach a server, in the order they are tried: directly or through a proxy, as the
// system's proxy settings, a PAC script's answer or the environment give them.
//
// The texts read here come from the user's settings (desktop, Windows, environment); the
// lookups themselves live in the platform folders (system_proxy.hpp).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel::runtime::updater {

// One way to a server.
struct ProxyRoute {
  // Empty: direct. Otherwise the proxy as libcurl takes it: "http://host:port",
  // "https://host:port", "socks4a://host:port" or "socks5h://host:port".
  std::string proxy;

  bool direct() const { return proxy.empty(); }
  bool operator==(const ProxyRoute&) const = default;
};

// The routes for one address and where they came from ("desktop settings", "environment
// (https_proxy)", "PAC http://wpad/wpad.dat", ...), for error texts and reports.
struct ProxyChoice {
  std::vector<ProxyRoute> routes;
  std::string source;
};

// Finds the routes for an https address; the updater's is system_proxy_choice.
using ProxyFinder = std::function<ProxyChoice(std::string_view url)>;

// "direct" or the proxy without any user name or password in it, for texts a user may share.
std::string describe(const ProxyRoute& route);
// "through proxy http://p:3128, then direct (from desktop settings)".
std::string describe(const ProxyChoice& choice);

// A proxy URI as GIO's resolver answers it ("direct://", "http://h:p", "socks://h:p", ...) as
// a route; nothing for a scheme libcurl cannot use.
std::optional<ProxyRoute> route_from_uri(std::string_view uri);

// A proxy list as a PAC script ("PROXY a:3128; SOCKS5 b:1080; DIRECT") or WinHTTP
// ("a:3128;b:8080", "https=a:443 http=b:80") writes it, for an https address, in order.
// Entries that are neither are skipped; an empty or unusable list is direct.
std::vector<ProxyRoute> parse_proxy_list(std::string_view text);

// Whether `host` matches a bypass list as Windows writes it ("<local>;*.corp.example;10.*"):
// "<local>" matches host names without a dot, "*" stands for any text; case is ignored.
bool bypassed(std::string_view host, std::string_view bypass_list);

// The host of an absolute URL ("https://user@Host.Example:8443/x" gives "host.example"), or
// empty. IPv6 literals keep no brackets.
std::string url_host(std::string_view url);

// The environment's choice by the convention of curl and most Unix tools: https_proxy (or
// HTTPS_PROXY), else all_proxy (or ALL_PROXY), for an https address; no_proxy (or NO_PROXY)
// names hosts and domains ("example.com" covers its subdomains, "*" everything) that go
// direct. Nothing when the environment names no proxy for the address.
using GetEnv = std::function<std::optional<std::string>(const char* name)>;
std::optional<ProxyChoice> environment_choice(std::string_view url, const GetEnv& getenv);

// The user's WinHTTP / Internet settings (WinHttpGetIEProxyConfigForCurrentUser).
struct WindowsProxySettings {
  bool auto_detect = false;     // WPAD
  std::string auto_config_url;  // PAC
  std::string proxy;            // "host:port" or "https=host:port;http=..."
  std::string bypass;           // "<local>;*.example"
};

// What WinHttpGetProxyForUrl answered for the automatic settings: a proxy list, or direct
// (an empty list), or nothing when the script could not be found or run.
struct AutoProxyAnswer {
  std::optional<std::string> proxies;
  std::string failure;  // why there is no answer, for the choice's source text
};

// The routes the settings give for `url`, as WinHTTP applies them: the automatic answer when
// there is one, else the manual proxy unless the host is bypassed, else direct.
ProxyChoice windows_choice(std::string_view url, const WindowsProxySettings& settings,
                           const std::optional<AutoProxyAnswer>& automatic);

}  // namespace qel::runtime::updater
