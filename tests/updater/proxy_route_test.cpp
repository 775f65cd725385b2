// The proxy choice as tables: settings and answers in, routes out, for both platforms' forms.
#include "runtime/updater/proxy_route.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qel::runtime::updater {
namespace {

// Most cases route this URL. Its host is what the no_proxy and bypass patterns are matched
// against, and being https it selects the https proxy settings.
constexpr std::string_view kUrl = "https://app.qel.example/api/desktop/update/x";

// Flattens routes to strings, a direct route becoming "DIRECT". Order is kept, so the tables also
// check the order in which routes are tried.
std::vector<std::string> proxies(const std::vector<ProxyRoute>& routes) {
  std::vector<std::string> out;
  out.reserve(routes.size());
  for (const auto& route : routes) {
    out.push_back(route.direct() ? "DIRECT" : route.proxy);
  }
  return out;
}

TEST(ProxyRoute, ProxyListsAsPacAndWinHttpWriteThem) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"PROXY a.corp:3128; DIRECT", {"http://a.corp:3128", "DIRECT"}},
      {"PROXY a:1; PROXY b:2;DIRECT", {"http://a:1", "http://b:2", "DIRECT"}},
      {"  proxy a:1 ;  direct  ", {"http://a:1", "DIRECT"}},
      {"HTTPS secure.corp:443; SOCKS5 s:1080; SOCKS4 f:1080; SOCKS k:9",
       {"https://secure.corp:443", "socks5h://s:1080", "socks4a://f:1080", "socks5h://k:9"}},
      {"PROXY a:1; PROXY a:1", {"http://a:1"}},
      {"a.corp:3128;b.corp:8080", {"http://a.corp:3128", "http://b.corp:8080"}},
      {"a.corp:3128 b.corp:8080", {"http://a.corp:3128", "http://b.corp:8080"}},
      {"https=a:443 http=b:80", {"http://a:443"}},
      {"http=b:80;https=a:443;socks=s:1080", {"http://a:443", "socks4a://s:1080"}},
      {"http=b:80", {"DIRECT"}},
      {"http://a.corp:3128/", {"http://a.corp:3128"}},
      {"", {"DIRECT"}},
      {"BOGUS x:1; DIRECT", {"DIRECT"}},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(proxies(parse_proxy_list(text)), expected) << text;
  }
}

TEST(ProxyRoute, GioAnswersBecomeRoutes) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"direct://", "DIRECT"},
      {"http://p.corp:3128", "http://p.corp:3128"},
      {"https://p.corp:443", "https://p.corp:443"},
      {"socks://s:1080", "socks5h://s:1080"},
      {"socks5://s:1080", "socks5h://s:1080"},
      {"socks4://s:1080", "socks4a://s:1080"},
      {"http://user:secret@p:3128", "http://user:secret@p:3128"},
      {"ftp://p:21", std::nullopt},
      {"nonsense", std::nullopt},
  };
  for (const auto& [uri, expected] : cases) {
    const auto route = route_from_uri(uri);
    // A missing route becomes nullopt so it can be compared with the table's expectation.
    EXPECT_EQ(route ? std::optional(proxies({*route}).front()) : std::nullopt, expected) << uri;
  }
  // Texts meant for users never carry a password.
  EXPECT_EQ(describe(*route_from_uri("http://user:secret@p:3128")), "proxy http://p:3128");
  // describe joins routes in order with "then", shows a route without a proxy as "direct" and
  // names the source in parentheses.
  EXPECT_EQ(describe(ProxyChoice{{ProxyRoute{"http://a:1"}, ProxyRoute{}}, "PAC file:///p.pac"}),
            "through proxy http://a:1, then direct (from PAC file:///p.pac)");
}

// Variables come through a lookup function, so each case supplies its own map. For an https URL,
// https_proxy in either case beats all_proxy, and http_proxy is ignored. No variable at all gives
// nullopt, leaving the decision elsewhere. no_proxy matches a host or a dot-bounded suffix
// ("el.example" does not), "*", or host:port, in comma lists with spaces. An unsupported scheme
// gives DIRECT.
TEST(ProxyRoute, EnvironmentFollowsTheUnixConvention) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env env;
    std::string url;
    std::optional<std::vector<std::string>> expected;
  };
  const std::vector<Case> cases = {
      {{}, std::string(kUrl), std::nullopt},
      {{{"http_proxy", "http://plain:80"}}, std::string(kUrl), std::nullopt},
      {{{"https_proxy", "http://p:3128"}}, std::string(kUrl), {{"http://p:3128"}}},
      {{{"HTTPS_PROXY", "p:3128"}}, std::string(kUrl), {{"http://p:3128"}}},
      {{{"all_proxy", "socks5://s:1080"}}, std::string(kUrl), {{"socks5h://s:1080"}}},
      {{{"https_proxy", "http://p:1"}, {"all_proxy", "http://q:2"}},
       std::string(kUrl),
       {{"http://p:1"}}},
      {{{"https_proxy", "http://p:1"}, {"no_proxy", "qel.example"}},
       std::string(kUrl),
       {{"DIRECT"}}},
      {{{"https_proxy", "http://p:1"}, {"no_proxy", ".qel.example"}},
       std::string(kUrl),
       {{"DIRECT"}}},
      {{{"https_proxy", "http://p:1"}, {"NO_PROXY", "localhost, *"}},
       std::string(kUrl),
       {{"DIRECT"}}},
      {{{"https_proxy", "http://p:1"}, {"no_proxy", "el.example,other.example"}},
       std::string(kUrl),
       {{"http://p:1"}}},
      {{{"https_proxy", "http://p:1"}, {"no_proxy", "localhost:8443"}},
       "https://localhost:8443/x",
       {{"DIRECT"}}},
      {{{"https_proxy", "gopher://p:1"}}, std::string(kUrl), {{"DIRECT"}}},
  };
  for (const auto& c : cases) {
    // A name absent from the case's map returns nullopt, which is how an unset variable is
    // modelled.
    const auto choice = environment_choice(c.url, [&c](const char* name) {
      const auto found = c.env.find(name);
      return found == c.env.end() ? std::nullopt : std::optional(found->second);
    });
    EXPECT_EQ(choice ? std::optional(proxies(choice->routes)) : std::nullopt, c.expected)
        << ::testing::PrintToString(c.env);
  }
}

// Takes the fields in order: auto-detect flag, PAC URL, manual proxy, bypass list.
WindowsProxySettings ws(bool auto_detect, std::string pac, std::string proxy, std::string bypass) {
  return {auto_detect, std::move(pac), std::move(proxy), std::move(bypass)};
}

// The automatic answer is passed in, so no script is fetched. A PAC answer overrides the manual
// proxy, while "*.qel.example" and "<local>" (names without a dot) bypass it. Loopback goes direct
// unless "<-loopback>" is listed. When the automatic answer fails, the manual proxy is used, and
// the source records the failure and its reason if one was given.
TEST(ProxyRoute, WindowsSettingsAsWinHttpAppliesThem) {
  struct Case {
    std::string what;
    WindowsProxySettings settings;
    std::optional<AutoProxyAnswer> automatic;
    std::string url;
    std::vector<std::string> expected;
    std::string source;
  };
  const std::string url(kUrl);
  const std::vector<Case> cases = {
      {"nothing set", {}, std::nullopt, url, {"DIRECT"}, "Windows settings, no proxy"},
      {"manual",
       ws(false, "", "p.corp:8080", ""),
       std::nullopt,
       url,
       {"http://p.corp:8080"},
       "Windows settings, manual"},
      {"manual per scheme",
       ws(false, "", "http=h:80;https=s:8443", ""),
       std::nullopt,
       url,
       {"http://s:8443"},
       "Windows settings, manual"},
      {"bypassed domain",
       ws(false, "", "p:8080", "*.qel.example;<local>"),
       std::nullopt,
       url,
       {"DIRECT"},
       "Windows settings, bypass list"},
      {"<local> bypasses plain names",
       ws(false, "", "p:8080", "<local>"),
       std::nullopt,
       "https://intranet/x",
       {"DIRECT"},
       "Windows settings, bypass list"},
      {"<local> keeps dotted names",
       ws(false, "", "p:8080", "<local>"),
       std::nullopt,
       url,
       {"http://p:8080"},
       "Windows settings, manual"},
      {"loopback is never proxied",
       ws(false, "", "p:8080", ""),
       std::nullopt,
       "https://127.0.0.1/x",
       {"DIRECT"},
       "Windows settings, bypass list"},
      {"unless <-loopback>",
       ws(false, "", "p:8080", "<-loopback>"),
       std::nullopt,
       "https://localhost/x",
       {"http://p:8080"},
       "Windows settings, manual"},
      {"PAC answer in order",
       ws(false, "http://wpad.corp/proxy.pac", "ignored:1", ""),
       AutoProxyAnswer{"PROXY a:3128; DIRECT", ""},
       url,
       {"http://a:3128", "DIRECT"},
       "Windows settings, PAC http://wpad.corp/proxy.pac"},
      {"WinHTTP's list form",
       ws(true, "", "", ""),
       AutoProxyAnswer{"a:3128;b:3128", ""},
       url,
       {"http://a:3128", "http://b:3128"},
       "Windows settings, WPAD"},
      {"WPAD says direct",
       ws(true, "", "", ""),
       AutoProxyAnswer{"DIRECT", ""},
       url,
       {"DIRECT"},
       "Windows settings, WPAD"},
      {"WPAD fails: manual",
       ws(true, "", "p:8080", ""),
       AutoProxyAnswer{std::nullopt, "no script found"},
       url,
       {"http://p:8080"},
       "Windows settings, WPAD unavailable (no script found), manual"},
      {"PAC fails, nothing else",
       ws(false, "http://gone/p.pac", "", ""),
       AutoProxyAnswer{std::nullopt, ""},
       url,
       {"DIRECT"},
       "Windows settings, PAC http://gone/p.pac unavailable, no proxy"},
  };
  for (const auto& c : cases) {
    const auto choice = windows_choice(c.url, c.settings, c.automatic);
    EXPECT_EQ(proxies(choice.routes), c.expected) << c.what;
    EXPECT_EQ(choice.source, c.source) << c.what;
  }
}

// Matching ignores case, supports '*', accepts a full URL as the pattern, and an empty pattern
// matches nothing. A host that only contains the suffix text does not match. url_host drops
// credentials, port, path, query and IPv6 brackets and lowercases the host.
TEST(ProxyRoute, BypassPatterns) {
  EXPECT_TRUE(bypassed("app.qel.example", "*.QEL.example"));
  EXPECT_TRUE(bypassed("10.1.2.3", "10.*"));
  EXPECT_TRUE(bypassed("app.qel.example", "https://app.qel.example"));
  EXPECT_FALSE(bypassed("qel.example.evil", "*.qel.example"));
  EXPECT_FALSE(bypassed("app.qel.example", ""));
  EXPECT_EQ(url_host("https://u:p@[::1]:8443/x"), "::1");
  EXPECT_EQ(url_host("https://App.Qel.Example:8443/x?y"), "app.qel.example");
}

}  // namespace
}  // namespace qel::runtime::updater
