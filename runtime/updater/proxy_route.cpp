#include "runtime/updater/proxy_route.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace qel::runtime::updater {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char keeps std::tolower defined for bytes above 127, where a plain char
  // may be negative.
  std::ranges::transform(out, out.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const std::size_t first = text.find_first_not_of(kSpace);
  // Text that is empty or only blanks gives an empty view; otherwise the view runs from the first
  // to the last non-blank character.
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// Splits at any of `separators`, dropping empty pieces.
std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // The <= lets a piece after the last separator be read. For "a; ;b" split at ";", the pieces
  // trim to "a", "" and "b", so the result is {"a", "b"}.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find_first_of(separators, start), text.size());
    const std::string_view piece = trimmed(text.substr(start, end - start));
    if (!piece.empty()) {
      out.push_back(piece);
    }
    start = end + 1;
  }
  return out;
}

// "*" matches any text, everything else itself, ignoring case.
bool wildcard_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0;
  std::size_t t = 0;
  // star is the pattern position of the latest '*', and resume is how far into the text that star
  // is assumed to reach.
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && std::tolower(static_cast<unsigned char>(pattern[p])) ==
                                         std::tolower(static_cast<unsigned char>(text[t]))) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  // The text is used up, so only trailing stars may remain, each matching nothing; an empty
  // pattern matches only empty text.
  while (p < pattern.size() && pattern[p] == '*') {
    ++p;
  }
  return p == pattern.size();
}

// "host:port" (or a full URL) as a proxy of `scheme`; a missing port is the scheme's own.
ProxyRoute proxy_at(std::string_view scheme, std::string_view address) {
  if (const std::size_t sep = address.find("://"); sep != std::string_view::npos) {
    address.remove_prefix(sep + 3);
  }
  while (!address.empty() && address.back() == '/') {
    address.remove_suffix(1);
  }
  return ProxyRoute{std::string(scheme) + "://" + std::string(address)};
}

// One entry of a PAC answer or a WinHTTP list, for an https address.
std::optional<ProxyRoute> list_entry(std::string_view entry) {
  // A blank marks PAC's "KEYWORD address" form. The h and a SOCKS variants make libcurl leave
  // host-name resolution to the proxy. An unknown keyword gives no route.
  const std::size_t space = entry.find_first_of(" \t");
  if (space != std::string_view::npos) {
    const std::string keyword = lower(entry.substr(0, space));
    const std::string_view address = trimmed(entry.substr(space + 1));
    if (keyword == "proxy" || keyword == "http") {
      return proxy_at("http", address);
    }
    if (keyword == "https") {
      return proxy_at("https", address);
    }
    if (keyword == "socks" || keyword == "socks5") {
      return proxy_at("socks5h", address);
    }
    if (keyword == "socks4") {
      return proxy_at("socks4a", address);
    }
    return std::nullopt;
  }
  // Without a blank, the entry is a lone DIRECT, a WinHTTP "scheme=address" pair, a URI, or a bare
  // "host:port" taken as an HTTP proxy.
  if (lower(entry) == "direct") {
    return ProxyRoute{};
  }
  if (const std::size_t equals = entry.find('='); equals != std::string_view::npos) {
    // WinHTTP's per-scheme form: only the entries for https addresses (and SOCKS) count.
    const std::string scheme = lower(entry.substr(0, equals));
    const std::string_view address = trimmed(entry.substr(equals + 1));
    if (scheme == "https") {
      return proxy_at("http", address);
    }
    if (scheme == "socks") {
      return proxy_at("socks4a", address);
    }
    return std::nullopt;
  }
  if (const std::size_t sep = entry.find("://"); sep != std::string_view::npos) {
    return route_from_uri(entry);
  }
  return proxy_at("http", entry);
}

// A first word found here marks a list as PAC form in parse_proxy_list; any other first word means
// WinHTTP's form.
constexpr std::array<std::string_view, 7> kPacKeywords = {"direct", "proxy",  "http",  "https",
                                                          "socks",  "socks4", "socks5"};

bool is_loopback_name(std::string_view host) {
  // Only these exact spellings count. url_host lowercases and strips brackets, so "[::1]" arrives
  // as "::1".
  return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

}  // namespace

std::string describe(const ProxyRoute& route) {
  if (route.direct()) {
    return "direct";
  }
  std::string text = route.proxy;
  const std::size_t sep = text.find("://");
  const std::size_t at = text.rfind('@');
  if (sep != std::string::npos && at != std::string::npos && at > sep) {
    text.erase(sep + 3, at - sep - 2);
  }
  return "proxy " + text;
}

std::string describe(const ProxyChoice& choice) {
  std::string text;
  for (const auto& route : choice.routes) {
    // Routes are joined by ", then "; a choice without routes still reads "direct".
    text += text.empty() ? "" : ", then ";
    text += route.direct() ? "direct" : "through " + describe(route);
  }
  if (text.empty()) {
    text = "direct";
  }
  if (!choice.source.empty()) {
    text += " (from " + choice.source + ")";
  }
  return text;
}

std::optional<ProxyRoute> route_from_uri(std::string_view uri) {
  const std::size_t sep = uri.find("://");
  if (sep == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string scheme = lower(uri.substr(0, sep));
  const std::string_view address = uri.substr(sep + 3);
  if (scheme == "direct") {
    return ProxyRoute{};
  }
  if (address.empty()) {
    return std::nullopt;
  }
  if (scheme == "http" || scheme == "https") {
    return proxy_at(scheme, address);
  }
  if (scheme == "socks" || scheme == "socks5" || scheme == "socks5h") {
    return proxy_at("socks5h", address);
  }
  if (scheme == "socks4" || scheme == "socks4a") {
    return proxy_at("socks4a", address);
  }
  return std::nullopt;
}

std::vector<ProxyRoute> parse_proxy_list(std::string_view text) {
  std::vector<ProxyRoute> routes;
  // PAC separates entries by ";", WinHTTP by ";" or white space; a PAC entry has a keyword
  // and an address separated by a blank, so blanks split only WinHTTP's form.
  const bool pac_form = std::ranges::any_of(split(text, ";"), [](std::string_view entry) {
    const std::string keyword = lower(entry.substr(0, entry.find_first_of(" \t")));
    return std::ranges::find(kPacKeywords, keyword) != kPacKeywords.end() &&
           (keyword == "direct" || entry.find_first_of(" \t") != std::string_view::npos);
  });
  for (const std::string_view entry : split(text, pac_form ? ";" : "; \t\r\n")) {
    if (auto route = list_entry(entry);
        route && std::ranges::find(routes, *route) == routes.end()) {
      routes.push_back(std::move(*route));
    }
  }
  // An empty or wholly unusable list becomes one direct route, so the result is never empty.
  if (routes.empty()) {
    routes.emplace_back();
  }
  return routes;
}

bool bypassed(std::string_view host, std::string_view bypass_list) {
  for (const std::string_view entry : split(bypass_list, "; \t\r\n,")) {
    // "<local>", in any case, matches a host with no '.' and no ':', which keeps IPv6 literals
    // out; an empty host matches too.
    if (lower(entry) == "<local>") {
      if (host.find('.') == std::string_view::npos && host.find(':') == std::string_view::npos) {
        return true;
      }
      continue;
    }
    // After losing a leading scheme, the pattern must cover the whole host, so "*.corp.example"
    // matches "a.corp.example" but not "corp.example".
    std::string_view pattern = entry;
    if (const std::size_t sep = pattern.find("://"); sep != std::string_view::npos) {
      pattern.remove_prefix(sep + 3);
    }
    if (wildcard_match(pattern, host)) {
      return true;
    }
  }
  return false;
}

std::string url_host(std::string_view url) {
  const std::size_t sep = url.find("://");
  if (sep == std::string_view::npos) {
    return {};
  }
  std::string_view rest = url.substr(sep + 3);
  // The authority ends at the first '/', '?' or '#'. Everything up to its last '@' is user info,
  // and what follows is the host with an optional ":port".
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
    rest.remove_prefix(at + 1);
  }
  // The colons of a bracketed IPv6 literal are not a port separator; a missing ']' gives an empty
  // host.
  if (rest.starts_with('[')) {
    const std::size_t close = rest.find(']');
    return close == std::string_view::npos ? std::string{} : lower(rest.substr(1, close - 1));
  }
  return lower(rest.substr(0, rest.find(':')));
}

std::optional<ProxyChoice> environment_choice(std::string_view url, const GetEnv& getenv) {
  // Gives the first name, in the listed order, whose value is not blank, along with that value
  // trimmed, so lower-case names win over upper-case ones.
  const auto first_set = [&getenv](std::initializer_list<const char*> names)
      -> std::optional<std::pair<std::string, std::string>> {
    for (const char* name : names) {
      if (auto value = getenv(name); value && !trimmed(*value).empty()) {
        return std::pair{std::string(name), std::string(trimmed(*value))};
      }
    }
    return std::nullopt;
  };
  const auto proxy = first_set({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"});
  // With no proxy variable the result is nothing, so no_proxy on its own has no effect.
  if (!proxy) {
    return std::nullopt;
  }
  const std::string source = "environment (" + proxy->first + ")";
  const std::string host = url_host(url);
  if (const auto no_proxy = first_set({"no_proxy", "NO_PROXY"})) {
    // Each entry loses its ":port" and any leading dots or stars, so "*.example.com",
    // ".example.com" and "example.com:443" all mean example.com.
    for (std::string_view entry : split(no_proxy->second, ", \t")) {
      if (entry == "*") {
        return ProxyChoice{{ProxyRoute{}}, "environment (" + no_proxy->first + ")"};
      }
      entry = entry.substr(0, entry.starts_with('[') ? entry.find(']') + 1 : entry.find(':'));
      while (entry.starts_with('.') || entry.starts_with('*')) {
        entry.remove_prefix(1);
      }
      const std::string domain = lower(entry);
      // For host "a.example.com" and domain "example.com", the host is longer, ends with the
      // domain and has '.' at index 1, so it goes direct. "badexample.com" has 'd' there and does
      // not.
      if (!domain.empty() &&
          (host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                              host[host.size() - domain.size() - 1] == '.'))) {
        return ProxyChoice{{ProxyRoute{}}, "environment (" + no_proxy->first + ")"};
      }
    }
  }
  std::optional<ProxyRoute> route;
  if (proxy->second.find("://") != std::string::npos) {
    route = route_from_uri(proxy->second);
  } else {
    route = proxy_at("http", proxy->second);
  }
  // A value route_from_uri refuses, such as one with an unknown scheme, still gives a direct
  // choice, with the reason in its source.
  if (!route) {
    return ProxyChoice{{ProxyRoute{}}, source + ", not a usable proxy address"};
  }
  return ProxyChoice{{std::move(*route)}, source};
}

ProxyChoice windows_choice(std::string_view url, const WindowsProxySettings& settings,
                           const std::optional<AutoProxyAnswer>& automatic) {
  std::string source;
  // An automatic answer takes precedence over the manual proxy; "PAC <url>" or "WPAD" names the
  // script in the source.
  if (automatic) {
    const std::string script =
        !settings.auto_config_url.empty() ? "PAC " + settings.auto_config_url : std::string("WPAD");
    if (automatic->proxies) {
      // The answer is used as given, so the bypass and loopback checks below apply only to the
      // manual proxy. An empty answer becomes one direct route.
      return ProxyChoice{parse_proxy_list(*automatic->proxies), "Windows settings, " + script};
    }
    // A script without an answer falls through to the manual settings, and the source keeps the
    // reason, e.g. "Windows settings, WPAD unavailable (reason), manual".
    source = script + " unavailable";
    if (!automatic->failure.empty()) {
      source += " (" + automatic->failure + ")";
    }
    source += ", ";
  }
  const std::string host = url_host(url);
  if (trimmed(settings.proxy).empty()) {
    return ProxyChoice{{ProxyRoute{}}, "Windows settings, " + source + "no proxy"};
  }
  // Loopback names go direct unless "<-loopback>" appears in the bypass list, which sends them
  // through the proxy.
  if (bypassed(host, settings.bypass) ||
      (is_loopback_name(host) && settings.bypass.find("<-loopback>") == std::string::npos)) {
    return ProxyChoice{{ProxyRoute{}}, "Windows settings, " + source + "bypass list"};
  }
  return ProxyChoice{parse_proxy_list(settings.proxy), "Windows settings, " + source + "manual"};
}

}  // namespace qel::runtime::updater
