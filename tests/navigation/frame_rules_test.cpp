/*
 * Checks two frame rules. One is which addresses an embedded frame may load, judged on the parsed
 * address. The other is which schemes the engine itself loads, judged on the scheme name and the
 * asset scheme's name.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/web/frame_rules.hpp"

namespace {

using qel::runtime::embed_may_load;
using qel::runtime::engine_loads;

// Any http or https host loads, and so do data and blob. Under about:, only blank (a fragment is
// allowed but a query is not) and srcdoc load. The asset scheme, file, the custom scheme, mailto
// and javascript are all refused.
TEST(FrameRules, EmbedsLoadWebContentAndTheDocumentsAPageMakes) {
  struct Case {
    std::string address;
    bool loads;
  };
  const std::vector<Case> cases{
      {"https://www.youtube-nocookie.com/embed/x", true},
      {"https://localhost:8443/embed.html", true},
      {"http://maps.example/tile", true},
      {"about:blank", true},
      {"about:blank#top", true},
      {"about:srcdoc", true},
      {"data:text/html,<p>hi</p>", true},
      {"blob:https://localhost/0c6a8f3e-6a1b-4a36-9f0e-7b2d8c1e4f50", true},
      {"about:config", false},
      {"about:blank?x", false},
      {"qel-shell://localhost/index.html", false},
      {"file:///etc/passwd", false},
      {"qel://open/world/3", false},
      {"mailto:someone@example.com", false},
      {"javascript:alert(1)", false},
  };
  for (const auto& c : cases) {
    const auto address = qel::url::parse(c.address);
    ASSERT_TRUE(address) << c.address;
    EXPECT_EQ(embed_may_load(*address), c.loads) << c.address;
  }
}

// The asset scheme is passed in, not fixed. file is loaded by the engine even though embeds may
// not load it.
TEST(FrameRules, TheEngineLoadsTheWebSchemesAndTheAssetSchemeOnly) {
  for (const std::string scheme : {"http", "https", "about", "data", "blob", "file", "qel-shell"}) {
    EXPECT_TRUE(engine_loads(scheme, "qel-shell")) << scheme;
  }
  for (const std::string scheme : {"mailto", "tel", "qel", "ftp", "javascript"}) {
    EXPECT_FALSE(engine_loads(scheme, "qel-shell")) << scheme;
  }
}

}  // namespace
