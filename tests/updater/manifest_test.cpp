/*
 * Tests parse_manifest and installer selection: the flat form with one url and signature, the form
 * with a platforms map picked by an ordered list of keys, the message for each missing or
 * ill-typed field, and a nesting limit applied before JSON parsing. Messages are compared by
 * prefix where the parser appends detail.
 */
#include "runtime/updater/manifest.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel::runtime::updater {
namespace {

// Unknown fields such as extra are ignored; pub_date is kept as text and also parsed into
// published.
TEST(ManifestTest, ReadsTheDynamicForm) {
  const auto m = parse_manifest(R"({
    "version": "1.4.0-rc.2+b7", "notes": "Faster start", "pub_date": "2024-05-01T10:00:00Z",
    "url": "https://downloads.example/qel-1.4.0.AppImage", "signature": "c2ln",
    "extra": {"ignored": true}
  })");
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(m->version.text(), "1.4.0-rc.2+b7");
  EXPECT_EQ(m->notes, "Faster start");
  EXPECT_EQ(m->pub_date, "2024-05-01T10:00:00Z");
  EXPECT_TRUE(m->published.has_value());
  EXPECT_FALSE(m->platforms.has_value());
  EXPECT_EQ(m->installer.url, "https://downloads.example/qel-1.4.0.AppImage");
  EXPECT_EQ(m->installer.signature, "c2ln");
}

// name stands in for a missing version, and null counts as absent for notes, pub_date and
// platforms.
TEST(ManifestTest, AcceptsNameForVersionAndNullForOptionalFields) {
  const auto m = parse_manifest(
      R"({"name": "2.0.0", "notes": null, "pub_date": null, "platforms": null,
          "url": "https://d.example/i", "signature": "s"})");
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(m->version.text(), "2.0.0");
  EXPECT_FALSE(m->notes.has_value());
  EXPECT_FALSE(m->pub_date.has_value());
  EXPECT_FALSE(m->platforms.has_value());
}

TEST(ManifestTest, RefusesIncompleteOrMalformedAnswers) {
  // An empty url counts as unset. When platforms is present the top-level url and signature are
  // not demanded, so its own type or entry errors are reported instead. The 1E400 number must come
  // back as an error value rather than escape as an exception.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"version": "1.0.0", "url": "https://d.example/i"})",
       "the `signature` field was not set on the updater response"},
      {R"({"version": "1.0.0", "signature": "s"})",
       "the `url` field was not set on the updater response"},
      {R"({"version": "1.0.0", "url": "", "signature": "s"})",
       "the `url` field was not set on the updater response"},
      {R"({"url": "https://d.example/i", "signature": "s"})",
       "the `version` field was not set on the updater response"},
      {R"({"version": "1.0", "url": "https://d.example/i", "signature": "s"})",
       "invalid value for `version`: `1.0` is not a semantic version: "},
      {R"({"version": 1, "url": "https://d.example/i", "signature": "s"})",
       "invalid type for `version`: expected a text"},
      {R"({"version": "1.0.0", "pub_date": "2024-05-01", "url": "u", "signature": "s"})",
       "invalid value for `pub_date`: premature end of input, expected the time"},
      {R"({"version": "1.0.0", "pub_date": 20240501, "url": "u", "signature": "s"})",
       "invalid type for `pub_date`: expected a text"},
      {R"({"version": "1.0.0", "notes": ["x"], "url": "u", "signature": "s"})",
       "invalid type for `notes`: expected a text"},
      {R"({"version": "1.0.0", "platforms": []})",
       "invalid type for `platforms`: expected an object"},
      {R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"url": "https://d.example/i"}}})",
       "invalid platform entry `linux-x86_64`: the `signature` field must be a non-empty text"},
      {R"(["1.0.0"])", "the updater response is not a JSON object"},
      {R"({"version": "1.0.0",)", "the updater response is not valid JSON: "},
      {"", "the updater response is not valid JSON: "},
      // Found by fuzzing: a number beyond a double threw past the parser.
      {R"({"version": "1.0.0", "size": 1E400})", "the updater response is not valid JSON: "},
  };
  for (const auto& [body, message] : cases) {
    const auto m = parse_manifest(body);
    ASSERT_FALSE(m.has_value()) << body;
    EXPECT_TRUE(m.error().starts_with(message)) << body << "\n  gave: " << m.error();
  }
}

TEST(ManifestTest, PicksThePlatformEntryByKeyOrder) {
  // Keys run from most to least specific: target-arch-bundle first, then target-arch.
  const auto linux_keys = platform_keys("linux", "x86_64", "appimage");
  EXPECT_EQ(linux_keys, (std::vector<std::string>{"linux-x86_64-appimage", "linux-x86_64"}));
  const auto windows_keys = platform_keys("windows", "x86_64", "nsis");
  EXPECT_EQ(windows_keys, (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));

  struct Case {
    std::string platforms;
    std::string chosen_url;  // empty: no entry fits
  };
  // In the second case the nsis entry comes last in the JSON yet wins, so the key order, not the
  // document order, decides; in the third neither the msi entry nor the Linux entry matches a
  // Windows key, and the error names every key tried.
  const std::vector<Case> cases = {
      {R"({"windows-x86_64": {"url": "https://d/plain", "signature": "s1"}})", "https://d/plain"},
      {R"({"windows-x86_64": {"url": "https://d/plain", "signature": "s1"},
           "windows-x86_64-nsis": {"url": "https://d/nsis", "signature": "s2"}})",
       "https://d/nsis"},
      {R"({"windows-x86_64-msi": {"url": "https://d/msi", "signature": "s3"},
           "linux-x86_64": {"url": "https://d/linux", "signature": "s4"}})",
       ""},
  };
  for (const auto& c : cases) {
    const auto m = parse_manifest(R"({"version": "1.0.0", "platforms": )" + c.platforms + "}");
    ASSERT_TRUE(m.has_value()) << m.error();
    // windows_keys is used on every host, so the result does not depend on where the test runs.
    const auto entry = select_installer(*m, windows_keys);
    if (c.chosen_url.empty()) {
      ASSERT_FALSE(entry.has_value());
      EXPECT_EQ(entry.error(),
                "None of the fallback platforms `windows-x86_64-nsis`, `windows-x86_64` were "
                "found in the response `platforms` object");
    } else {
      ASSERT_TRUE(entry.has_value()) << entry.error();
      EXPECT_EQ(entry->url, c.chosen_url);
    }
  }
}

}  // namespace
}  // namespace qel::runtime::updater

namespace qel::runtime::updater {
namespace {

// Nesting is refused before the parser builds its levels: 4 MiB of '[' would otherwise cost
// hundreds of MiB.
TEST(ManifestTest, RefusesNestingDeeperThanTheLimitBeforeParsing) {
  // Places the extra value one level inside the manifest object, which itself counts as a level.
  const auto with_extra = [](const std::string& extra) {
    return R"({"version": "1.4.0", "url": "https://d.example/i", "signature": "s", "extra": )" +
           extra + "}";
  };
  const auto nested = [](std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
  };
  const std::string refusal = "the updater response nests arrays and objects deeper than 32 levels";
  struct Case {
    std::string what;
    std::string body;
    bool accepted;
  };
  // nested(kMaxManifestDepth - 1) plus the outer object makes exactly kMaxManifestDepth levels and
  // passes; one more array is refused. Brackets inside a string, ending with an escaped quote,
  // must not count. Forty unclosed braces and 4 MiB of unclosed brackets get the depth message
  // rather than a JSON syntax error, so the count runs before the parser.
  const std::vector<Case> cases = {
      {"4 MiB of '['", std::string(std::size_t{4} << 20U, '['), false},
      {"the limit, counting the manifest itself", with_extra(nested(kMaxManifestDepth - 1)), true},
      {"one level more", with_extra(nested(kMaxManifestDepth)), false},
      {"brackets inside a text", with_extra('"' + std::string(1000, '[') + "\\\"" + '"'), true},
      {"objects", with_extra(std::string(40, '{')), false},
  };
  for (const auto& c : cases) {
    const auto m = parse_manifest(c.body);
    EXPECT_EQ(m.has_value(), c.accepted) << c.what;
    // Only refused bodies have a message to compare; the !m guard keeps error() from being read
    // from a result that holds a value.
    if (!c.accepted && !m) {
      EXPECT_EQ(m.error(), refusal) << c.what;
    }
  }
}

}  // namespace
}  // namespace qel::runtime::updater
