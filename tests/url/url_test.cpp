// The parsed forms that the navigation policy, deep links and the bridge compare byte for
// byte, and the accessors they use.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "runtime/url/url.hpp"

namespace {

using qel::url::HostType;
using qel::url::parse;

// One parse case. The input is a view so that it can hold a NUL byte.
struct Case {
  std::string_view input;
  const char* base;  // nullptr: no base
  const char* href;  // nullptr: failure
};

// A null base selects the one-argument parse, which is not the same as parsing against an empty
// base text.
std::optional<qel::url::Url> parse_case(const Case& c) {
  if (c.base == nullptr) {
    return parse(c.input);
  }
  return parse(c.input, std::string_view(c.base));
}

// Each case is checked on its own. A case that goes wrong records a failure, and the loop goes on
// with the rest.
void expect_cases(std::span<const Case> cases) {
  for (const Case& c : cases) {
    const auto url = parse_case(c);
    const std::string label = "input \"" + std::string(c.input) + "\"";
    if (c.href == nullptr) {
      // The streamed text is only evaluated when the expectation fails, that is, when the URL did
      // parse, so href() is never called on an empty optional.
      EXPECT_FALSE(url.has_value()) << label << " gave " << url->href();
    } else if (url.has_value()) {
      EXPECT_EQ(url->href(), c.href) << label;
    } else {
      ADD_FAILURE() << label << " failed";
    }
  }
}

TEST(UrlParse, CanonicalForms) {
  // Ports compare as numbers: "0443" is 443, so it is dropped for https. On http, 443 is not the
  // default port and stays.
  const Case cases[] = {
      // Scheme and host of special URLs lower-cased, default ports dropped.
      {"HTTPS://Qel.APP:443/Site/X", nullptr, "https://qel.app/Site/X"},
      {"HtTp://LOCALHOST:80", nullptr, "http://localhost/"},
      {"https://qel.app:8443/", nullptr, "https://qel.app:8443/"},
      {"https://qel.app:0443/", nullptr, "https://qel.app/"},
      {"wss://qel.app:443/socket", nullptr, "wss://qel.app/socket"},
      {"http://qel.app:443/", nullptr, "http://qel.app:443/"},
      // Paths normalised before any prefix test sees them.
      {"https://qel.app/site/../c/x", nullptr, "https://qel.app/c/x"},
      {"https://qel.app/%2e%2E/site/./x", nullptr, "https://qel.app/site/x"},
      {"https://qel.app\\print\\1", nullptr, "https://qel.app/print/1"},
      {"/print/1?a=b#c", "https://qel.app/a/b", "https://qel.app/print/1?a=b#c"},
      {"../x", "https://qel.app/a/b/c", "https://qel.app/a/x"},
      // The asset scheme: a non-special scheme with an opaque host, whose case is kept.
      {"qel-shell://localhost/index.html", nullptr, "qel-shell://localhost/index.html"},
      {"QEL-SHELL://LocalHost/a/../index.html", nullptr, "qel-shell://LocalHost/index.html"},
      // Deep links: the scheme lower-cased, the rest as given.
      {"qel:open?item=1#top", nullptr, "qel:open?item=1#top"},
      {"QEL:Open/Item", nullptr, "qel:Open/Item"},
      {"qel://Open/Item", nullptr, "qel://Open/Item"},
      {"qel:", nullptr, "qel:"},
      {"about:blank", nullptr, "about:blank"},
      {"ABOUT:blank#x", nullptr, "about:blank#x"},
      {"blob:https://qel.app/4f1c-9a", nullptr, "blob:https://qel.app/4f1c-9a"},
      {"mailto:Someone@Example.COM", nullptr, "mailto:Someone@Example.COM"},
      {"tel:+1 555 0100", nullptr, "tel:+1 555 0100"},
      // Tabs and newlines vanish, surrounding spaces and controls are trimmed.
      {" \t ht\ntps://qel.app/a\tb \x01", nullptr, "https://qel.app/ab"},
      // Byte input: invalid UTF-8 reads as U+FFFD, a NUL byte in a path is encoded.
      {"https://qel.app/\xFF", nullptr, "https://qel.app/%EF%BF%BD"},
      {std::string_view("https://qel.app/a\0b", 19), nullptr, "https://qel.app/a%00b"},
      // Failures.
      {"", nullptr, nullptr},
      {"index.html", nullptr, nullptr},
      {"https://", nullptr, nullptr},
      {"https://qel app/", nullptr, nullptr},
      {"https://qel.app:65536/", nullptr, nullptr},
      {"https://user@/", nullptr, nullptr},
      {"http://[::1/", nullptr, nullptr},
      {"qel-shell://local host/", nullptr, nullptr},
      {"x", "about:blank", nullptr},
      {"x", "not a url", nullptr},
  };
  expect_cases(cases);
}

// Domain to ASCII where libidn2 alone would disagree with UTS #46 under the URL Standard's
// parameters, and the UTS #46 errors that must stay errors.
TEST(UrlParse, InternationalDomains) {
  // Rows with nullptr must fail to parse. The trailing comments name the UTS #46 error that each
  // of them hits.
  const Case cases[] = {
      {"http://EXAMPLE.\u00d1A.com/", nullptr, "http://example.xn--a-qga.com/"},
      {"http://fa\u00df.de/", nullptr, "http://xn--fa-hia.de/"},
      {"http://\u2603-\u2318.com/", nullptr, "http://xn----dqo34k.com/"},
      {"http://$\u00f1/", nullptr, "http://xn--$-rga/"},
      {"http://a-.\u00f1/", nullptr, "http://a-.xn--ida/"},
      {"http://-\u00f1-.com/", nullptr, "http://xn-----zja.com/"},
      {"http://ab--\u00f1/", nullptr, "http://xn--ab---jqa/"},
      {"http://\u00f1\u3002xn--ida/", nullptr, "http://xn--ida.xn--ida/"},
      {"http://\uff58\uff4e--\u00f1/", nullptr, nullptr},  // maps to an "xn--" label
      {"http://\u00f1.xn--abc-/", nullptr, nullptr},       // Punycode of an ASCII label
      {"http://\u00f1.xn--/", nullptr, nullptr},           // empty Punycode label
      {"http://a\u200cb.\u00f1/", nullptr, nullptr},       // ZWNJ out of context
      {"http://\u00f1%ef%bc%85.com/", nullptr, nullptr},   // maps to "%"
      {"http://\u00f1\xff.com/", nullptr, nullptr},        // U+FFFD
  };
  expect_cases(cases);
  // Over libidn2's 255-octet limit the labels go one by one: seven labels of 30 "ñ".
  std::string host;
  std::string expected;
  // Each label is 30 two-byte characters. Its expected ASCII form is "xn--ida" followed by 29 'a',
  // which is 36 octets, so seven labels and six dots make 258 octets, over 255.
  for (int label = 0; label < 7; ++label) {
    if (label > 0) {
      // Dots go only between labels, so neither string ends with a dot.
      host += '.';
      expected += '.';
    }
    for (int i = 0; i < 30; ++i) {
      host += "\u00f1";
    }
    expected += "xn--ida" + std::string(29, 'a');
  }
  const auto url = parse("http://" + host + "/");
  ASSERT_TRUE(url.has_value());
  // hostname() is the host without a port.
  EXPECT_EQ(url->hostname(), expected);
}

TEST(UrlParse, ComponentsOfAFullUrl) {
  // An upper-case scheme, a percent sequence in the username, a space in the password and a long
  // IPv6 form, all in one URL.
  const auto url = parse("HTTPS://us%65r:pa ss@[0:0::1]:8443/p/a?q=1#frag");
  ASSERT_TRUE(url.has_value());
  // "%65" is kept undecoded and the space becomes "%20". "0:0::1" compresses to "::1", and 8443
  // stays because it is not the default port for https.
  EXPECT_EQ(url->href(), "https://us%65r:pa%20ss@[::1]:8443/p/a?q=1#frag");
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->protocol(), "https:");
  EXPECT_EQ(url->username(), "us%65r");
  EXPECT_EQ(url->password(), "pa%20ss");
  EXPECT_TRUE(url->has_credentials());
  // host() carries the port and hostname() does not.
  EXPECT_EQ(url->host(), "[::1]:8443");
  EXPECT_EQ(url->hostname(), "[::1]");
  EXPECT_EQ(url->host_type(), HostType::kIpv6);
  EXPECT_EQ(url->port(), "8443");
  EXPECT_EQ(url->port_number(), 8443);
  EXPECT_EQ(url->effective_port(), 8443);
  EXPECT_EQ(url->pathname(), "/p/a");
  EXPECT_EQ(url->search(), "?q=1");
  EXPECT_EQ(url->query(), "q=1");
  EXPECT_EQ(url->hash(), "#frag");
  EXPECT_EQ(url->fragment(), "frag");
  EXPECT_EQ(url->href_without_fragment(), "https://us%65r:pa%20ss@[::1]:8443/p/a?q=1");
  // The origin drops the credentials, the path, the query and the fragment.
  EXPECT_EQ(url->origin(), "https://[::1]:8443");
  EXPECT_TRUE(url->is_special());
  EXPECT_FALSE(url->has_opaque_path());
}

TEST(UrlParse, EmptyAndNullComponentsDiffer) {
  // "?" and "#" with nothing after them give an empty query and an empty fragment.
  const auto empty = parse("https://qel.app/?#");
  ASSERT_TRUE(empty.has_value());
  // search() and hash() read "" both for an empty component and for a missing one. Only query()
  // and fragment() tell the two apart, as the next block shows.
  EXPECT_EQ(empty->search(), "");
  EXPECT_EQ(empty->query(), "");
  EXPECT_EQ(empty->hash(), "");
  EXPECT_EQ(empty->fragment(), "");

  const auto none = parse("https://qel.app/");
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->query(), std::nullopt);
  EXPECT_EQ(none->fragment(), std::nullopt);
  EXPECT_EQ(none->port_number(), std::nullopt);
  // With no port given, effective_port() falls back to the https default of 443, while
  // port_number() stays empty.
  EXPECT_EQ(none->effective_port(), 443);
  EXPECT_FALSE(none->has_credentials());

  // A scheme with no "//" after it gives an opaque path and no host.
  const auto opaque = parse("qel:open");
  ASSERT_TRUE(opaque.has_value());
  EXPECT_FALSE(opaque->has_host());
  EXPECT_EQ(opaque->host_type(), HostType::kNone);
  EXPECT_TRUE(opaque->has_opaque_path());
  EXPECT_EQ(opaque->pathname(), "open");
  // The qel scheme has no default port, so there is nothing to fall back to.
  EXPECT_EQ(opaque->effective_port(), std::nullopt);

  // "///" leaves an empty host, and an empty host still counts as a host.
  const auto empty_host = parse("file:///C:/x");
  ASSERT_TRUE(empty_host.has_value());
  EXPECT_TRUE(empty_host->has_host());
  EXPECT_EQ(empty_host->host_type(), HostType::kEmpty);
}

TEST(UrlParse, HostKinds) {
  const std::pair<const char*, HostType> cases[] = {
      {"https://qel.app/", HostType::kDomain}, {"https://0x7f.1/", HostType::kIpv4},
      {"https://[::1]/", HostType::kIpv6},     {"qel-shell://localhost/", HostType::kOpaque},
      {"qel-shell:///x", HostType::kEmpty},    {"qel-shell:/x", HostType::kNone},
  };
  for (const auto& [input, type] : cases) {
    const auto url = parse(input);
    ASSERT_TRUE(url.has_value()) << input;
    EXPECT_EQ(url->host_type(), type) << input;
  }
}

TEST(UrlParse, BlobUrlsTakeTheirOriginFromThePath) {
  // A blob takes its origin only from an inner http or https URL. Inner ws or asset-scheme URLs,
  // and a path that does not parse, give "null".
  const std::pair<const char*, const char*> cases[] = {
      {"blob:https://qel.app/4f1c-9a", "https://qel.app"},
      {"blob:http://localhost:8080/x", "http://localhost:8080"},
      {"blob:qel-shell://localhost/x", "null"},
      {"blob:ws://qel.app/x", "null"},
      {"blob:not a url", "null"},
  };
  for (const auto& [input, origin] : cases) {
    const auto url = parse(input);
    ASSERT_TRUE(url.has_value()) << input;
    EXPECT_EQ(url->origin(), origin) << input;
  }
  const auto blob = parse("blob:https://qel.app/4f1c-9a");
  ASSERT_TRUE(blob.has_value());
  // The blob's pathname is the whole text of the inner URL.
  EXPECT_EQ(blob->pathname(), "https://qel.app/4f1c-9a");
}

TEST(UrlParse, BaseGivenAsUrlOrText) {
  const auto base = parse("https://qel.app/dir/page?x#y");
  ASSERT_TRUE(base.has_value());
  // The same base, given once as a parsed Url and once as text, must give equal results.
  const auto from_url = parse("next", *base);
  const auto from_text = parse("next", std::string_view("https://qel.app/dir/page?x#y"));
  ASSERT_TRUE(from_url.has_value());
  ASSERT_TRUE(from_text.has_value());
  // "next" replaces the base's last path segment "page", and the base's query and fragment are not
  // kept.
  EXPECT_EQ(from_url->href(), "https://qel.app/dir/next");
  EXPECT_EQ(*from_url, *from_text);
  // The empty input is the base without its fragment.
  EXPECT_EQ(parse("", *base)->href(), "https://qel.app/dir/page?x");
}

}  // namespace
