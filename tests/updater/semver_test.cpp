/*
 * Tests the semantic-version parser and its precedence order. Chains of versions must compare
 * strictly ascending in both directions, and pairs that differ only in build metadata must compare
 * equal. Canonical texts must print back unchanged, and texts outside the grammar must be rejected
 * with an error that names the input.
 */
#include "runtime/updater/semver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel::runtime::updater {
namespace {

// Records a test failure instead of aborting and returns a default Version on error, so the
// caller's comparisons still run.
Version parsed(const std::string& text) {
  auto v = parse_version(text);
  EXPECT_TRUE(v.has_value()) << text << ": " << (v ? "" : v.error());
  return v.value_or(Version{});
}

// The precedence chains of semver 2.0.0 (section 11), each strictly ascending, plus cases
// where numeric identifiers exceed 64 bits and where only build metadata differs.
TEST(SemverTest, PrecedenceFollowsTheStandard) {
  // The fourth chain orders numeric identifiers past 64 bits numerically, with every numeric
  // identifier below the alphanumeric "a". The fifth orders by field count and then ASCII: "a" <
  // "a.b" < "a-b" because "a" is a prefix of "a-b", and "a-b" < "ab" because '-' sorts before 'b'.
  // The last chain shows the largest 64-bit value is accepted as a major version.
  const std::vector<std::vector<std::string>> chains = {
      {"1.0.0", "2.0.0", "2.1.0", "2.1.1"},
      {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
       "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0"},
      {"0.1.9", "0.1.10", "0.1.24", "0.2.0", "0.10.0", "1.0.0"},
      {"1.0.0-2", "1.0.0-10", "1.0.0-99999999999999999999", "1.0.0-100000000000000000000",
       "1.0.0-a"},
      {"1.0.0-a", "1.0.0-a.b", "1.0.0-a-b", "1.0.0-ab", "1.0.0-b"},
      {"18446744073709551614.0.0", "18446744073709551615.0.0"},
  };
  for (const auto& chain : chains) {
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
      const Version lower = parsed(chain[i]);
      const Version higher = parsed(chain[i + 1]);
      EXPECT_EQ(compare_precedence(lower, higher), std::strong_ordering::less)
          << chain[i] << " < " << chain[i + 1];
      EXPECT_EQ(compare_precedence(higher, lower), std::strong_ordering::greater)
          << chain[i + 1] << " > " << chain[i];
    }
  }
  const std::vector<std::pair<std::string, std::string>> equivalent = {
      {"1.0.0", "1.0.0"},
      {"1.0.0+build.1", "1.0.0+build.2"},
      {"1.0.0-rc.1+a", "1.0.0-rc.1"},
  };
  for (const auto& [a, b] : equivalent) {
    EXPECT_EQ(compare_precedence(parsed(a), parsed(b)), std::strong_ordering::equal)
        << a << " == " << b;
  }
}

TEST(SemverTest, ParsesCanonicalFormsAndWritesThemBack) {
  for (const std::string& text :
       std::vector<std::string>{"0.0.0", "0.1.24", "1.2.3-rc.1", "1.2.3-0.x-y.7",
                                "1.2.3+001.build-5", "1.2.3-alpha+exp.sha.5114f85"}) {
    EXPECT_EQ(parsed(text).text(), text);
  }
  const Version v = parsed("10.20.30-beta.2+meta");
  EXPECT_EQ(v.major, 10U);
  EXPECT_EQ(v.minor, 20U);
  EXPECT_EQ(v.patch, 30U);
  EXPECT_EQ(v.pre_release, (std::vector<std::string>{"beta", "2"}));
  EXPECT_EQ(v.build, (std::vector<std::string>{"meta"}));
}

// Rejected forms include leading zeros in numeric fields (also in pre-release), empty identifiers,
// underscores, non-ASCII letters, surrounding spaces, a "v" prefix and a major version one past
// the 64-bit limit.
TEST(SemverTest, RejectsWhatTheGrammarDoesNot) {
  for (const std::string& text : std::vector<std::string>{
           "",       "1",          "1.2",        "1.2.3.4",   "v1.2.3",
           "01.2.3", "1.02.3",     "1.2.03",     "1.2.3-01",  "1.2.3-",
           "1.2.3+", "1.2.3-a..b", "1.2.3+a..b", "1.2.3-a_b", "1.2.3 ",
           " 1.2.3", "1.2.-3",     "-1.2.3",     "1.2.3-ä",   "18446744073709551616.0.0",
           "1..3"}) {
    const auto v = parse_version(text);
    ASSERT_FALSE(v.has_value()) << '"' << text << '"';
    // The error must begin with the exact input in backticks, so callers can show which text
    // failed.
    EXPECT_TRUE(v.error().starts_with("`" + text + "` is not a semantic version: ")) << v.error();
  }
}

}  // namespace
}  // namespace qel::runtime::updater
