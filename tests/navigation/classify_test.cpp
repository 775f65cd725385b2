/*
 * Checks how addresses are sorted into in-app, external and refused under two origin sets that
 * differ in one flag, and that only https on the hosted host counts as hosted. Each address is
 * parsed first, so the classifier sees the parser's normal form, such as a lower-cased scheme or
 * host.
 */
#include <gtest/gtest.h>

#include "runtime/url/url.hpp"
#include "src/lib/navigation_policy.hpp"

namespace {

using qel::app::UrlClass;

// The two sets differ only in the last flag. With it set, the http and https forms of the asset
// host belong to the shell; the table's third column covers that case.
constexpr qel::app::PolicyOrigins kLinux{"qel.app", "qel-shell", "qel-shell.localhost", false};
constexpr qel::app::PolicyOrigins kWindows{"qel.app", "qel-shell", "qel-shell.localhost", true};

// One address with the class expected under each origin set, so the same table drives both.
struct Case {
  const char* url;
  UrlClass linux_class;
  UrlClass windows_class;
};

// Short aliases keep each table row on one line.
constexpr UrlClass kIn = UrlClass::kInApp;
constexpr UrlClass kOut = UrlClass::kExternal;
constexpr UrlClass kNo = UrlClass::kRefused;

// The path rules match whole segments and are case-sensitive. For example, "/c/community" is
// external, but "/c", "/cat" and "/Site/x" stay in-app. A blob address under a reserved path is
// refused rather than handed out.
TEST(ClassifyUrl, EveryRuleOfTheSchemeTable) {
  const Case cases[] = {
      // tel and mailto go to the system
      {"tel:+4930123456", kOut, kOut},
      {"mailto:someone@example.com", kOut, kOut},
      // about: only exactly about:blank
      {"about:blank", kIn, kIn},
      {"about:blank#x", kNo, kNo},
      {"about:blank?x", kNo, kNo},
      {"about:srcdoc", kNo, kNo},
      {"ABOUT:blank", kIn, kIn},  // parsed: the scheme is lower-cased
      // blob: by the inner address
      {"blob:https://qel.app/5d2b0c1e", kIn, kIn},
      {"blob:https://example.com/5d2b0c1e", kNo, kNo},
      {"blob:qel-shell://localhost/x", kIn, kIn},
      {"blob:not a url", kNo, kNo},
      {"blob:https://qel.app/site/x", kNo, kNo},
      // the custom-scheme form of the asset origin
      {"qel-shell://localhost/index.html", kIn, kIn},
      {"qel-shell://localhost/index.html?recover=slow&attempt=1", kIn, kIn},
      {"qel-shell://elsewhere/index.html", kNo, kNo},
      // the http form of the asset origin is the shell's only where the engine serves it
      {"http://qel-shell.localhost/index.html", kNo, kIn},
      {"https://qel-shell.localhost/index.html", kNo, kIn},
      {"http://example.com/", kOut, kOut},
      {"http://qel.app/", kOut, kOut},
      {"http://localhost:3000/", kOut, kOut},
      // https: the hosted origin by path, everything else external
      {"https://qel.app", kIn, kIn},
      {"https://qel.app/", kIn, kIn},
      {"https://qel.app/worlds/42?tab=map#top", kIn, kIn},
      {"https://QEL.app:443/x", kIn, kIn},
      {"https://qel.app/site/about", kOut, kOut},
      {"https://qel.app/c/community", kOut, kOut},
      {"https://qel.app/Site/x", kIn, kIn},
      {"https://qel.app/c", kIn, kIn},
      {"https://qel.app/cat", kIn, kIn},
      {"https://qel.app:8443/", kOut, kOut},
      {"https://www.qel.app/", kOut, kOut},
      {"https://example.com/", kOut, kOut},
      {"https://appleid.apple.com/auth", kOut, kOut},
      // anything else is refused
      {"file:///etc/passwd", kNo, kNo},
      {"data:text/html,<h1>hi</h1>", kNo, kNo},
      {"ftp://qel.app/", kNo, kNo},
      {"ws://qel.app/", kNo, kNo},
      {"wss://qel.app/", kNo, kNo},
      {"javascript:alert(1)", kNo, kNo},
      {"qel://open/world/1", kNo, kNo},
  };
  // Every address must parse; a failed parse stops the loop there, because otherwise "*url" below
  // would be dereferenced.
  for (const auto& c : cases) {
    const auto url = qel::url::parse(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(qel::app::classify_url(*url, kLinux), c.linux_class) << c.url;
    EXPECT_EQ(qel::app::classify_url(*url, kWindows), c.windows_class) << c.url;
  }
}

// Unlike classify_url, is_hosted ignores the port and the path: ":8443/site/x" counts as hosted
// here but is external above.
TEST(IsHostedUrl, HttpsOnTheHostedHostWhateverThePortAndPath) {
  const struct {
    const char* url;
    bool hosted;
  } cases[] = {
      {"https://qel.app/", true},        {"https://qel.app:8443/site/x", true},
      {"http://qel.app/", false},        {"https://app.qel.app/", false},
      {"qel-shell://localhost/", false}, {"blob:https://qel.app/x", false},
  };
  // Only the hosted host is set; the other fields keep their defaults.
  qel::runtime::OriginConfig origins;
  origins.hosted_host = "qel.app";
  for (const auto& c : cases) {
    EXPECT_EQ(origins.is_hosted(*qel::url::parse(c.url)), c.hosted) << c.url;
  }
}

}  // namespace
