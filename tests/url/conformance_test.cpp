// The web-platform-tests URL cases (urltestdata.json) against qel::url::parse, with the
// known differences listed in known_differences.json.

#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "runtime/url/url.hpp"

namespace {

using nlohmann::json;
using qel::url::Url;

// A missing file is reported as a test failure, and json::parse then throws on the empty stream.
json read_json(const char* path) {
  std::ifstream file(path);
  EXPECT_TRUE(file.good()) << "cannot open " << path;
  return json::parse(file);
}

std::optional<std::string> base_of(const json& c) {
  // A missing base and a null base both count as none, so they form the same key in known_.
  if (!c.contains("base") || c["base"].is_null()) {
    return std::nullopt;
  }
  return c["base"].get<std::string>();
}

std::optional<Url> parse_case(const std::string& input, const std::optional<std::string>& base) {
  // A base that fails to parse makes the whole case fail, which matches cases whose expected
  // result is failure.
  if (!base) {
    return qel::url::parse(input);
  }
  const auto base_url = qel::url::parse(*base);
  if (!base_url) {
    return std::nullopt;
  }
  return qel::url::parse(input, *base_url);
}

// Empty when `url` is what `expected` describes, else what differs.
std::string mismatch(const std::optional<Url>& url, const json& expected) {
  // When failure is expected, any parse is a mismatch; otherwise a failed parse is one, and only
  // the fields the case names are compared, each difference adding text such as port "81"
  // (expected "80").
  if (expected.value("failure", false)) {
    return url ? "parsed as " + std::string(url->href()) + ", expected failure" : "";
  }
  if (!url) {
    return "failed";
  }
  const std::pair<const char*, std::string> actual[] = {
      {"href", std::string(url->href())},
      {"protocol", std::string(url->protocol())},
      {"username", std::string(url->username())},
      {"password", std::string(url->password())},
      {"host", std::string(url->host())},
      {"hostname", std::string(url->hostname())},
      {"port", std::string(url->port())},
      {"pathname", std::string(url->pathname())},
      {"search", std::string(url->search())},
      {"hash", std::string(url->hash())},
      {"origin", url->origin()},
  };
  std::string diff;
  for (const auto& [name, value] : actual) {
    if (expected.contains(name) && expected[name].get<std::string>() != value) {
      diff += std::string(name) + " \"" + value + "\" (expected \"" +
              expected[name].get<std::string>() + "\") ";
    }
  }
  return diff;
}

using CaseKey = std::pair<std::string, std::optional<std::string>>;

class UrlTestData : public testing::Test {
 protected:
  void SetUp() override {
    // Entries of the data file that are not objects are skipped.
    for (const json& c : read_json(QEL_URLTESTDATA)) {
      if (c.is_object()) {
        cases_.push_back(c);
      }
    }
    const json known = read_json(QEL_URL_KNOWN_DIFFERENCES);
    for (const json& d : known.at("differences")) {
      // Keyed by input and base together, since one input can appear with several bases.
      known_.emplace(CaseKey{d.at("input").get<std::string>(), base_of(d)}, d);
    }
  }

  std::vector<json> cases_;
  std::map<CaseKey, json> known_;
};

TEST_F(UrlTestData, EveryCaseMatchesOrIsAKnownDifference) {
  // A floor on the count, so that a data file that loaded only partly, or not at all, cannot pass.
  ASSERT_GT(cases_.size(), 800U);
  for (const json& c : cases_) {
    const std::string input = c.at("input").get<std::string>();
    const auto base = base_of(c);
    const std::string diff = mismatch(parse_case(input, base), c);
    // A known difference must still differ, so a corrected parser forces its entry to be removed;
    // every other case must match exactly.
    if (known_.contains(CaseKey{input, base})) {
      EXPECT_FALSE(diff.empty()) << "now passes; remove it from known_differences.json: " << input;
    } else {
      EXPECT_EQ(diff, "") << "input \"" << input << "\" base \"" << base.value_or("(none)") << "\"";
    }
  }
}

TEST_F(UrlTestData, KnownDifferencesStillDiffer) {
  for (const auto& [key, entry] : known_) {
    EXPECT_FALSE(entry.value("reason", "").empty()) << key.first;
    // Each entry carries its own expected fields under expected, compared in the same way as a
    // data case.
    EXPECT_NE(mismatch(parse_case(key.first, key.second), entry.at("expected")), "")
        << "now matches the URL Standard; remove it from known_differences.json: " << key.first;
  }
}

// Serialising a parsed URL and parsing the result again gives the same URL.
TEST_F(UrlTestData, HrefReparsesToItself) {
  for (const json& c : cases_) {
    const auto url = parse_case(c.at("input").get<std::string>(), base_of(c));
    if (!url) {
      continue;
    }
    const std::string href(url->href());
    // The href is parsed on its own, with no base, and must give back the same href, path and host
    // type.
    const auto again = qel::url::parse(href);
    ASSERT_TRUE(again.has_value()) << href;
    EXPECT_EQ(again->href(), href);
    EXPECT_EQ(again->pathname(), url->pathname()) << href;
    EXPECT_EQ(again->host_type(), url->host_type()) << href;
  }
}

}  // namespace
