#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/web/csp_sandbox.hpp"

namespace {

using qel::runtime::sandboxes_origin;

TEST(CspSandbox, OnlyASandboxWithoutAllowSameOriginMakesTheOriginOpaque) {
  struct Case {
    std::string header;
    bool opaque;
  };
  const std::vector<Case> cases{
      {"", false},
      {"default-src 'self'", false},
      {"sandbox", true},
      {"sandbox allow-scripts", true},
      {"sandbox allow-scripts allow-same-origin", false},
      {"sandbox allow-same-origin", false},
      // Directive names and tokens compare ASCII case-insensitively.
      {"SandBox Allow-Scripts", true},
      {"SANDBOX ALLOW-SAME-ORIGIN allow-scripts", false},
      // Any ASCII whitespace separates; surrounding whitespace and empty directives are nothing.
      {"  sandbox\tallow-scripts\fallow-forms  ", true},
      {"sandbox\tallow-same-origin", false},
      {";;  ; sandbox allow-popups;", true},
      {"default-src 'none'; sandbox allow-scripts; img-src *", true},
      // A token only counts whole.
      {"sandbox allow-same-origins", true},
      {"sandbox allow-same-origin-x", true},
      {"sandbox allow-scripts,allow-same-origin", true},
      // Not the sandbox directive.
      {"sandboxed allow-scripts", false},
      {"x-sandbox", false},
      {"script-src sandbox", false},
      // Within one policy the first directive of a name counts.
      {"sandbox allow-same-origin; sandbox allow-scripts", false},
      {"sandbox allow-scripts; sandbox allow-same-origin", true},
      // Each comma-separated policy is enforced on its own: one sandbox suffices.
      {"default-src 'self', sandbox allow-scripts", true},
      {"sandbox allow-same-origin, sandbox allow-scripts", true},
      {"sandbox allow-scripts allow-same-origin, default-src *", false},
      {",,sandbox", true},
      // A directive that is not ASCII is skipped.
      {"sandbox allow-scripts \xC3\xA9", false},
      {"sandbox \xC3\xA9; sandbox", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sandboxes_origin(c.header), c.opaque) << '"' << c.header << '"';
  }
}

}  // namespace
