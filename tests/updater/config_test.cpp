// Building the updater from its configuration section: endpoints and their placeholders,
// the public key, the install mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/updater/endpoint.hpp"
#include "runtime/updater/install_mode.hpp"
#include "runtime/updater/updater.hpp"
#include "tests/updater/support.hpp"

namespace qel::runtime::updater {
namespace {

using nlohmann::json;

// Options with a well-formed version and product name, so only the section decides whether build
// fails; the version can be swapped to test its own check.
UpdaterOptions options_for(std::string version = "0.1.24") {
  UpdaterOptions options;
  options.current_version = std::move(version);
  options.product = "app.qel.desktop";
  return options;
}

// A section that is valid apart from the given endpoints: the test public key, base64-encoded as
// the configuration holds it, and the passive Windows install mode.
json section_with(json endpoints) {
  return {{"endpoints", std::move(endpoints)},
          {"pubkey", testing::base64(testing::fixture("test-key.pub"))},
          {"windows", {{"installMode", "passive"}}}};
}

TEST(UpdaterConfigTest, FillsPlaceholdersLiteralAndPercentEncoded) {
  // Judging by the expected URLs, the four values fill current_version, target, arch and
  // bundle_type in that order.
  const PlaceholderValues values{"0.1.24", "linux", "x86_64", "appimage"};
  // Percent-encoded braces, in upper or lower case hex, are replaced like literal ones; unknown
  // names, single braces and an unclosed pair stay as written, and in {{{arch}}} only the inner
  // pair is replaced, leaving {x86_64}.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://h/api/desktop/update/{{target}}/{{arch}}/{{current_version}}",
       "https://h/api/desktop/update/linux/x86_64/0.1.24"},
      {"https://h/downloads/updates/{{target}}-{{arch}}.json",
       "https://h/downloads/updates/linux-x86_64.json"},
      {"https://h/u/%7B%7Btarget%7D%7D/%7b%7bcurrent_version%7d%7d?kind={{bundle_type}}",
       "https://h/u/linux/0.1.24?kind=appimage"},
      {"https://h/{{unknown}}/{target}/{{target}/{{{arch}}}",
       "https://h/{{unknown}}/{target}/{{target}/{x86_64}"},
  };
  for (const auto& [tmpl, expected] : cases) {
    EXPECT_EQ(fill_placeholders(tmpl, values), expected) << tmpl;
  }
}

TEST(UpdaterConfigTest, BuildsFromTheShippedSectionShape) {
  auto updater = Updater::build(
      section_with({"https://localhost/api/desktop/update/{{target}}/{{arch}}/{{current_version}}",
                    "https://downloads.qel.app/downloads/updates/{{target}}-{{arch}}.json"}),
      options_for());
  ASSERT_TRUE(updater.has_value()) << updater.error();
  // The target depends on the platform the test is built for, so it is read from kThisPlatform
  // rather than written out; the endpoints come back already filled.
  const std::string target(kThisPlatform.target);
  EXPECT_EQ(updater->endpoints(),
            (std::vector<std::string>{
                "https://localhost/api/desktop/update/" + target + "/x86_64/0.1.24",
                "https://downloads.qel.app/downloads/updates/" + target + "-x86_64.json"}));
  EXPECT_EQ(updater->install_mode(), InstallMode::kPassive);
}

TEST(UpdaterConfigTest, RefusesSectionsItCannotUseSafely) {
  const std::string pubkey = testing::base64(testing::fixture("test-key.pub"));
  struct Case {
    json section;
    std::string error;
  };
  // The empty object lacks a public key too but reports kNoEndpoints, so endpoints are checked
  // before the key; one non-https endpoint among good ones, or one with no scheme at all, refuses
  // the whole section.
  const std::vector<Case> cases = {
      {json::object(), std::string(kNoEndpoints)},
      {{{"endpoints", json::array()}, {"pubkey", pubkey}}, std::string(kNoEndpoints)},
      {{{"endpoints", {"http://localhost/update.json"}}, {"pubkey", pubkey}},
       std::string(kInsecureEndpoint)},
      {{{"endpoints", {"https://localhost/a.json", "ftp://localhost/b.json"}}, {"pubkey", pubkey}},
       std::string(kInsecureEndpoint)},
      {{{"endpoints", {"localhost/update.json"}}, {"pubkey", pubkey}},
       std::string(kInsecureEndpoint)},
      {{{"endpoints", {"https://localhost/u.json"}}}, "Updater does not have a public key set."},
      {{{"endpoints", {"https://localhost/u.json"}}, {"pubkey", "bm90IGEga2V5"}},
       "invalid value for `pubkey`: Invalid encoding in minisign data"},
      {{{"endpoints", {"https://localhost/u.json"}},
        {"pubkey", pubkey},
        {"windows", {{"installMode", "silent"}}}},
       "invalid value for `installMode`: `silent` (expected `passive`, `quiet` or `basicUi`)"},
  };
  for (const auto& c : cases) {
    const auto updater = Updater::build(c.section, options_for());
    ASSERT_FALSE(updater.has_value()) << c.section.dump();
    EXPECT_EQ(updater.error(), c.error) << c.section.dump();
  }
  // 0.1 has only two parts, so it fails the running version's check even though the section itself
  // is valid.
  const auto bad_version =
      Updater::build(section_with({"https://localhost/u.json"}), options_for("0.1"));
  ASSERT_FALSE(bad_version.has_value());
  EXPECT_TRUE(bad_version.error().starts_with("the running version is not usable for updates"));
  // Release signatures name the product; without a usable name none could verify.
  for (const char* product : {"", "app qel"}) {
    UpdaterOptions options = options_for();
    options.product = product;
    const auto unnamed = Updater::build(section_with({"https://localhost/u.json"}), options);
    ASSERT_FALSE(unnamed.has_value());
    EXPECT_TRUE(unnamed.error().starts_with("the product identifier is not usable for updates"));
  }
}

TEST(UpdaterConfigTest, InstallModesGiveTheirSwitches) {
  // passive adds /P /R, quiet /S /R and basicUi neither; all then end with /UPDATE /ARGS and the
  // arguments passed one per element, so --x y stays a single argument with its space.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"passive", {"/P", "/R", "/UPDATE", "/ARGS", "qel:open", "--x y"}},
      {"quiet", {"/S", "/R", "/UPDATE", "/ARGS", "qel:open", "--x y"}},
      {"basicUi", {"/UPDATE", "/ARGS", "qel:open", "--x y"}},
  };
  for (const auto& [name, expected] : cases) {
    const auto mode = parse_install_mode(name);
    ASSERT_TRUE(mode.has_value()) << name;
    EXPECT_EQ(installer_arguments(*mode, {"qel:open", "--x y"}), expected) << name;
  }
  // /ARGS is still written when there are no arguments to follow it.
  EXPECT_EQ(installer_arguments(InstallMode::kPassive, {}),
            (std::vector<std::string>{"/P", "/R", "/UPDATE", "/ARGS"}));
}

}  // namespace
}  // namespace qel::runtime::updater
