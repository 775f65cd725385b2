/*
 * Checks the bridge's access rules end to end through a test shell: each call is invoked as the
 * engine would report it, from a window with a given label on a document with a given origin, and
 * its answer is sorted into admitted, refused or unrecognised by the text of the error. The matrix
 * walks window labels, origins and operation names; further tests cover the start-page-only
 * diagnosis grant, the shape of argument and refusal errors, the schemes the opener passes on,
 * path resolution and the label glob patterns.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "runtime/bridge/access.hpp"
#include "tests/support/test_shell.hpp"

namespace {

using qel::testing::FakeWindow;
using qel::testing::TestShell;

// The three ways an invoked operation can be answered, as sorted by outcome() below.
enum class Outcome { kAdmitted, kRefused, kUnrecognised };

class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(shell.start());
    // Every origin in the tests is built from the configured hosted host, so the expectations hold
    // whatever host the configuration names.
    host = shell.app->config().origins.hosted_host;
  }

  // Invokes the operation as the engine would report it: from this window, on this page.
  qel::runtime::Result<nlohmann::json> invoke(const std::string& label, const std::string& page,
                                              const std::string& operation,
                                              nlohmann::json args = nlohmann::json::object()) {
    // A fresh window for every call, with only its label set: access depends on the label and on
    // the page origin passed with the call, not on any earlier call.
    qel::runtime::WindowSpec spec;
    spec.config.label = label;
    auto window = std::make_shared<FakeWindow>(spec, shell.backend->screen, shell.backend->journal);
    // Preset to a failure: the answer is read as soon as invoke returns, so a callback that has
    // not run by then leaves this "no answer" error in place.
    qel::runtime::Result<nlohmann::json> answer = qel::runtime::fail("no answer");
    shell.backend->host->invoke(
        {operation, std::move(args), window, page},
        [&](qel::runtime::Result<nlohmann::json> r) { answer = std::move(r); });
    return answer;
  }

  static Outcome outcome(const qel::runtime::Result<nlohmann::json>& answer) {
    if (answer) {
      return Outcome::kAdmitted;
    }
    // The spaces around "not allowed" match refusals such as "window:title not allowed on window
    // \"main\" for null" without matching an operation whose name merely contains the words.
    if (answer.error().find(" not allowed ") != std::string::npos) {
      return Outcome::kRefused;
    }
    if (answer.error().starts_with("unrecognised command")) {
      return Outcome::kUnrecognised;
    }
    // Any other error means the access check let the call through and the operation then failed,
    // for example on missing arguments, so it counts as admitted.
    return Outcome::kAdmitted;  // admitted, then failed in the operation itself
  }

  TestShell shell;
  std::string host;
};

TEST_F(Bridge, AccessMatrix) {
  // Documents by their origin, as the engine holds it.
  const std::vector<std::string> granted_pages{
      "qel-shell://localhost",
      "https://" + host,
      "https://eu." + host,
      "http://localhost:3000",
  };
  // On each of these origins every operation is refused for every label, unknown names included.
  const std::vector<std::string> refused_pages{
      "http://" + host,             // the hosted host over plain http
      "https://" + host + ":8443",  // another port
      "https://example.com",        // a foreign page (or a foreign frame inside a granted one)
      "https://evil" + host,        // not a sub-domain
      "qel-shell://elsewhere",
      "null",  // an opaque origin at a granted address: a sandboxed hosted page, say
      "",
      "https://" + host + "/worlds/3",  // an address, not an origin
      "not a url",
  };
  struct Operation {
    std::string name;
    Outcome when_granted;
  };
  // Names match exactly: "Update_State" and "update_state " with a trailing space are refused
  // rather than unrecognised, and the updater and shell operations are refused even to a granted
  // window.
  const std::vector<Operation> operations{
      {"update_state", Outcome::kAdmitted},           {"restart_app", Outcome::kUnrecognised},
      {"sign_in_with_apple", Outcome::kUnrecognised}, {"Update_State", Outcome::kRefused},
      {"update_state ", Outcome::kRefused},           {"window:minimize", Outcome::kAdmitted},
      {"window:is-maximized", Outcome::kAdmitted},    {"updater:check", Outcome::kRefused},
      {"updater:install", Outcome::kRefused},         {"shell:execute", Outcome::kRefused},
  };
  for (const std::string label : {"main", "print-0", "print-17", "popup-0", "settings", "mainx"}) {
    // Only the exact label "main" or any label beginning "print-" holds the grant; "mainx",
    // "popup-0" and "settings" do not.
    const bool window_granted = label == "main" || label.starts_with("print-");
    for (const auto& page : granted_pages) {
      for (const auto& op : operations) {
        const auto expected = window_granted ? op.when_granted : Outcome::kRefused;
        EXPECT_EQ(outcome(invoke(label, page, op.name)), expected)
            << label << " " << page << " " << op.name;
      }
    }
    for (const auto& page : refused_pages) {
      for (const auto& op : operations) {
        EXPECT_EQ(outcome(invoke(label, page, op.name)), Outcome::kRefused)
            << label << " " << page << " " << op.name;
      }
    }
  }
}

TEST_F(Bridge, TheManifestHasAnAllowAndADenyPerDeclaredCommand) {
  const auto manifest = shell.app->bridge()->access().manifest();
  // An allow and a deny for each declared command, so 42 entries mean 21 commands; the ids below
  // are spot checks of names in the list.
  EXPECT_EQ(manifest.size(), 42U);
  for (const std::string id : {"allow-open-row-cache", "deny-open-row-cache", "allow-update-state",
                               "allow-install-update-now", "deny-store-review-request"}) {
    EXPECT_NE(std::find(manifest.begin(), manifest.end(), id), manifest.end()) << id;
  }
}

// The connection diagnosis belongs to the shell's start page: the main window on the asset
// origin, nobody else (not the hosted application, not a print window).
TEST_F(Bridge, TheDiagnosisIsGrantedToTheStartPageOnly) {
  const auto& access = shell.app->bridge()->access();
  const auto admits = [&access](const std::string& label, const std::string& page) {
    // An origin that fails to parse counts as not admitted without asking the access rules.
    const auto url = qel::runtime::bridge::parse_origin(page);
    return url && access.admits(label, *url, "diagnose_connection");
  };
  EXPECT_TRUE(admits("main", "qel-shell://localhost"));
  for (const std::string& page :
       std::vector<std::string>{"https://" + host, "https://eu." + host, "http://localhost:3000",
                                "https://example.com"}) {
    EXPECT_FALSE(admits("main", page)) << page;
  }
  for (const std::string label : {"print-0", "popup-0", "settings"}) {
    EXPECT_FALSE(admits(label, "qel-shell://localhost")) << label;
  }
  // The start page's grant adds nothing else to anyone.
  const auto start_page = qel::runtime::bridge::parse_origin("qel-shell://localhost");
  ASSERT_TRUE(start_page);
  // A pop-up on the start-page origin still gets nothing, while the main window there keeps its
  // ordinary grants.
  EXPECT_FALSE(access.admits("popup-0", *start_page, "update_state"));
  EXPECT_TRUE(access.admits("main", *start_page, "update_state"));
}

TEST_F(Bridge, ArgumentErrorsNameTheKeyAndTheOperation) {
  const std::string page = "https://" + host;
  const auto missing = invoke("main", page, "event:listen");
  ASSERT_FALSE(missing);
  // The error has the form "invalid args `<key>` for command `<operation>`: <detail>", where the
  // detail tells a missing key apart from a value of the wrong type.
  EXPECT_EQ(missing.error(),
            "invalid args `event` for command `event:listen`: command event:listen missing "
            "required key event");
  const auto wrong = invoke("main", page, "event:listen", {{"event", 3}});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(),
            "invalid args `event` for command `event:listen`: invalid type: number, expected a "
            "string");
}

TEST_F(Bridge, TheOpenerHandsOnlyWebMailAndTelephoneAddressesToTheSystem) {
  const std::string page = "https://" + host;
  for (const std::string url : {"https://example.com/a", "mailto:a@example.com", "tel:+1"}) {
    EXPECT_TRUE(invoke("main", page, "opener:open-url", {{"url", url}})) << url;
  }
  for (const std::string url : {"file:///etc/passwd", "javascript:alert(1)", "smb://host/share"}) {
    EXPECT_FALSE(invoke("main", page, "opener:open-url", {{"url", url}})) << url;
  }
  // The opener records only the three accepted addresses, in call order, so none of the refused
  // ones ever reached it.
  EXPECT_EQ(shell.opener->opened(),
            (std::vector<std::string>{"https://example.com/a", "mailto:a@example.com", "tel:+1"}));
}

TEST_F(Bridge, RefusalsNameTheDocumentsOrigin) {
  for (const std::string& origin :
       std::vector<std::string>{"null", "https://example.com", "https://" + host + ":8443"}) {
    const auto refused = invoke("main", origin, "window:title");
    ASSERT_FALSE(refused) << origin;
    // The origin is echoed exactly as the document reported it, "null" and an explicit port
    // included.
    EXPECT_EQ(refused.error(), "window:title not allowed on window \"main\" for " + origin);
  }
}

TEST_F(Bridge, PathsResolveToAbsoluteNormalisedPaths) {
  const std::string page = "https://" + host;
  const auto current = std::filesystem::current_path();
  // A relative part is joined onto the current directory and ".." is collapsed; a later absolute
  // part starts over, so "/srv", "x", "/etc", "./y" gives "/etc/y"; an empty list gives the
  // current directory; trailing slashes are dropped and "/" stays "/".
  const std::vector<std::pair<nlohmann::json, std::string>> cases{
      {{"a", "b/../c"}, (current / "a/c").string()},
      {{"/srv", "x", "/etc", "./y"}, "/etc/y"},
      {nlohmann::json::array(), current.string()},
      {{"/srv/", "a/"}, "/srv/a"},
      {{"/"}, "/"},
  };
  for (const auto& [paths, expected] : cases) {
    const auto resolved = invoke("main", page, "path:resolve", {{"paths", paths}});
    ASSERT_TRUE(resolved) << paths.dump() << ": " << resolved.error();
    EXPECT_EQ(*resolved, expected) << paths.dump();
  }
  // A list holding a non-string and a single string that is not a list are both errors.
  EXPECT_FALSE(invoke("main", page, "path:resolve", {{"paths", {"a", 1}}}));
  EXPECT_FALSE(invoke("main", page, "path:resolve", {{"paths", "a"}}));
}

TEST(GlobMatch, WindowLabelPatterns) {
  using qel::runtime::bridge::glob_match;
  // '*' matches any run of characters, the empty run included, and a pattern must cover the whole
  // label: "main" does not match "main2".
  EXPECT_TRUE(glob_match("print-*", "print-0"));
  EXPECT_TRUE(glob_match("print-*", "print-"));
  EXPECT_FALSE(glob_match("print-*", "xprint-0"));
  EXPECT_TRUE(glob_match("main", "main"));
  EXPECT_FALSE(glob_match("main", "main2"));
  EXPECT_TRUE(glob_match("a*b*c", "aXXbYYc"));
}

}  // namespace
