// The updater against a local HTTPS update service with real minisign signatures: check,
// download, and install of what was downloaded.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qel/deployment.hpp"
#include "runtime/updater/updater.hpp"
#include "tests/updater/support.hpp"
#include "tests/updater/update_server.hpp"

namespace qel::runtime::updater {
namespace {

using nlohmann::json;
using testing::MinisignKey;
using testing::read_bytes;
using testing::read_text;
using testing::TempDir;
using testing::UpdateServer;
using testing::write_text;

constexpr std::string_view kHostedPath = "/api/desktop/update/linux/x86_64/0.1.24";
constexpr std::string_view kFallbackPath = "/downloads/updates/linux-x86_64.json";

class UpdateServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    server_ = std::make_unique<UpdateServer>(dir_->path());
    key_ = std::make_unique<MinisignKey>();
    other_key_ = std::make_unique<MinisignKey>();
  }
  static void TearDownTestSuite() {
    server_.reset();
    key_.reset();
    other_key_.reset();
    dir_.reset();
  }

  void SetUp() override {
    if (deployment::kTestTrustCertPem.empty()) {
      GTEST_SKIP() << "this build trusts no test certificate (use the test preset)";
    }
    installer_ = dir_->path() / "installer.AppImage";
    write_text(installer_, "#!/bin/sh\necho installing\n");
    signature_ = key_->sign(installer_, "file:installer.AppImage");
    server_->set_routes(json::object());
  }

  static std::string https(std::string_view path, int port = 0) {
    return "https://127.0.0.1:" + std::to_string(port != 0 ? port : server_->https_port()) +
           std::string(path);
  }
  static std::string http(std::string_view path) {
    return "http://127.0.0.1:" + std::to_string(server_->http_port()) + std::string(path);
  }

  // The shipped endpoint shape: hosted service first, static fallback manifest second.
  static std::vector<std::string> default_endpoints() {
    return {https("/api/desktop/update/{{target}}/{{arch}}/{{current_version}}"),
            https("/downloads/updates/{{target}}-{{arch}}.json")};
  }

  static UpdaterOptions test_options() {
    UpdaterOptions options;
    options.current_version = "0.1.24";
    options.extra_trust_pem = std::string(deployment::kTestTrustCertPem);
    options.connect_timeout = std::chrono::seconds(5);
    options.low_speed_time = std::chrono::seconds(2);
    options.check_time_limit = std::chrono::seconds(30);
    options.download_time_limit = std::chrono::seconds(30);
    return options;
  }

  static Updater make_updater(std::vector<std::string> endpoints = default_endpoints(),
                              UpdaterOptions options = test_options()) {
    auto updater = Updater::build(json{{"endpoints", endpoints}, {"pubkey", key_->pubkey_base64()}},
                                  std::move(options));
    EXPECT_TRUE(updater.has_value()) << updater.error();
    return std::move(updater).value();
  }

  json manifest(std::string_view version) const {
    return {{"version", version},
            {"notes", "Release notes"},
            {"pub_date", "2024-06-01T12:00:00Z"},
            {"url", https("/files/installer.AppImage")},
            {"signature", signature_}};
  }
  static json answer(const json& body) {
    return {{"body", body.dump()}, {"content_type", "application/json"}};
  }
  json installer_route() const { return {{"file", installer_.string()}}; }

  static std::vector<std::string> paths(std::string_view site = "https") {
    std::vector<std::string> out;
    for (const auto& r : server_->requests()) {
      if (r.at("site") == site) {
        out.push_back(r.at("path").get<std::string>());
      }
    }
    return out;
  }

  static std::unique_ptr<TempDir> dir_;
  static std::unique_ptr<UpdateServer> server_;
  static std::unique_ptr<MinisignKey> key_;
  static std::unique_ptr<MinisignKey> other_key_;
  std::filesystem::path installer_;
  std::string signature_;
};

std::unique_ptr<TempDir> UpdateServiceTest::dir_;
std::unique_ptr<UpdateServer> UpdateServiceTest::server_;
std::unique_ptr<MinisignKey> UpdateServiceTest::key_;
std::unique_ptr<MinisignKey> UpdateServiceTest::other_key_;

TEST_F(UpdateServiceTest, NoContentFromTheHostedServiceEndsTheSearch) {
  server_->set_routes(
      {{kHostedPath, {{"status", 204}}}, {kFallbackPath, answer(manifest("9.0.0"))}});
  const auto result = make_updater().check();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_FALSE(result->has_value());

  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1U) << "the fallback must not be asked";
  EXPECT_EQ(requests[0].at("path"), kHostedPath);
  EXPECT_EQ(requests[0].at("accept"), "application/json");
  EXPECT_EQ(requests[0].at("user_agent"), "qel-updater/0.1.24");
}

TEST_F(UpdateServiceTest, TheFallbackDecidesWhenTheHostedServiceFails) {
  struct Case {
    std::string what;
    json hosted_route;  // null: the hosted endpoint is a closed port
  };
  const std::vector<Case> cases = {
      {"503", {{"status", 503}, {"body", "down for maintenance"}}},
      {"404", {{"status", 404}}},
      {"stalls before answering", {{"stall", "before"}, {"body", "{}"}}},
      {"stalls in the body", {{"stall", "body"}, {"body", manifest("9.0.0").dump()}}},
      {"unreachable", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> endpoints = default_endpoints();
    json routes = {{kFallbackPath, answer(manifest("0.2.0"))}};
    if (c.hosted_route.is_null()) {
      endpoints[0] = https(kHostedPath, testing::closed_port());
    } else {
      routes[std::string(kHostedPath)] = c.hosted_route;
    }
    server_->set_routes(routes);
    const auto result = make_updater(endpoints).check();
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->version, "0.2.0");
    EXPECT_EQ(paths().back(), kFallbackPath);
  }
}

TEST_F(UpdateServiceTest, OffersOnlyAVersionOfHigherPrecedence) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"0.1.24", false},      {"0.1.24+build.7", false}, {"0.1.23", false},
      {"0.1.24-rc.1", false}, {"0.1.25-rc.1", true},     {"0.2.0", true},
  };
  for (const auto& [version, offered] : cases) {
    SCOPED_TRACE(version);
    server_->set_routes({{kHostedPath, answer(manifest(version))}});
    const auto result = make_updater().check();
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_EQ(result->has_value(), offered);
    if (offered) {
      const UpdateDescriptor& d = **result;
      EXPECT_EQ(d.version, version);
      EXPECT_EQ(d.current_version, "0.1.24");
      EXPECT_EQ(d.download_url, https("/files/installer.AppImage"));
      EXPECT_EQ(d.signature, signature_);
      EXPECT_EQ(d.notes, "Release notes");
      EXPECT_EQ(d.pub_date, "2024-06-01T12:00:00Z");
    }
  }
}

TEST_F(UpdateServiceTest, StaticManifestsUseThePlatformKeysInOrder) {
  const auto entry = [&](std::string_view name) {
    return json{{"url", https("/files/" + std::string(name))}, {"signature", signature_}};
  };
  UpdaterOptions windows = test_options();
  windows.platform = Platform{"windows", "x86_64", "nsis", ".exe"};
  struct Case {
    std::string what;
    UpdaterOptions options;
    json platforms;
    std::string chosen;  // empty: the check fails
  };
  const std::vector<Case> cases = {
      {"windows, only windows-x86_64",
       windows,
       {{"windows-x86_64", entry("plain")}},
       "windows-x86_64"},
      {"windows, both keys",
       windows,
       {{"windows-x86_64", entry("plain")}, {"windows-x86_64-nsis", entry("nsis")}},
       "windows-x86_64-nsis"},
      {"this platform",
       test_options(),
       {{"windows-x86_64-nsis", entry("nsis")},
        {std::string(kThisPlatform.target) + "-x86_64", entry("own")}},
       std::string(kThisPlatform.target) + "-x86_64"},
      {"no entry fits", windows, {{"linux-x86_64", entry("linux")}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path =
        "/downloads/updates/" + std::string(c.options.platform.target) + "-x86_64.json";
    server_->set_routes({{path, answer({{"version", "1.0.0"}, {"platforms", c.platforms}})}});
    const auto result = make_updater({default_endpoints()[1]}, c.options).check();
    if (c.chosen.empty()) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(),
                "None of the fallback platforms `windows-x86_64-nsis`, `windows-x86_64` were "
                "found in the response `platforms` object");
      continue;
    }
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->platform_key, c.chosen);
    EXPECT_EQ((*result)->download_url, c.platforms.at(c.chosen).at("url"));
  }
}

TEST_F(UpdateServiceTest, CheckFailsWithTheMostSpecificText) {
  json no_signature = manifest("0.2.0");
  no_signature.erase("signature");
  json bad_date = manifest("0.2.0");
  bad_date["pub_date"] = "2024-06-31T12:00:00Z";
  struct Case {
    std::string what;
    json routes;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {"dynamic manifest without signature",
       {{kHostedPath, {{"status", 503}}}, {kFallbackPath, answer(no_signature)}},
       "the `signature` field was not set on the updater response"},
      {"bad pub_date",
       {{kHostedPath, answer(bad_date)}, {kFallbackPath, {{"status", 500}}}},
       "invalid value for `pub_date`: day out of range for the month: 31"},
      {"no endpoint answers",
       {{kHostedPath, {{"status", 502}}}, {kFallbackPath, {{"status", 404}}}},
       std::string(kNoValidRelease)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server_->set_routes(c.routes);
    const auto result = make_updater().check();
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with(c.error_start)) << result.error();
    EXPECT_EQ(paths().size(), 2U) << "both endpoints are asked";
  }
}

TEST_F(UpdateServiceTest, FollowsRedirectsToHttpsOnly) {
  server_->set_routes({{kHostedPath, {{"status", 302}, {"location", https("/moved.json")}}},
                       {"/moved.json", answer(manifest("0.2.0"))}});
  const auto followed = make_updater({default_endpoints()[0]}).check();
  ASSERT_TRUE(followed.has_value()) << followed.error();
  EXPECT_TRUE(followed->has_value());

  server_->set_routes({{kHostedPath, {{"status", 302}, {"location", http("/moved.json")}}},
                       {"/moved.json", answer(manifest("0.2.0"))},
                       {"/files/installer.AppImage",
                        {{"status", 301}, {"location", http("/files/installer.AppImage")}}}});
  const auto refused = make_updater({default_endpoints()[0]}).check();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), kNoValidRelease);

  UpdateDescriptor update{.version = "0.2.0",
                          .current_version = "0.1.24",
                          .download_url = https("/files/installer.AppImage"),
                          .signature = signature_,
                          .notes = std::nullopt,
                          .pub_date = std::nullopt,
                          .platform_key = ""};
  const auto download = make_updater().download(update);
  ASSERT_FALSE(download.has_value());
  EXPECT_TRUE(download.error().starts_with("Download request failed: ")) << download.error();
  EXPECT_TRUE(paths("http").empty()) << "nothing may be fetched over plain http";
}

TEST_F(UpdateServiceTest, RefusesServersTheTrustStoreDoesNotVouchFor) {
  server_->set_routes({{kHostedPath, answer(manifest("0.2.0"))}});
  UpdaterOptions untrusted = test_options();
  untrusted.extra_trust_pem.clear();
  const auto no_anchor = make_updater({default_endpoints()[0]}, untrusted).check();
  ASSERT_FALSE(no_anchor.has_value());
  EXPECT_EQ(no_anchor.error(), kNoValidRelease);

  // The certificate is trusted but does not name 127.0.0.2.
  const auto wrong_host = make_updater({https(kHostedPath, server_->https_other_port())}).check();
  ASSERT_FALSE(wrong_host.has_value());
  EXPECT_EQ(wrong_host.error(), kNoValidRelease);
  EXPECT_TRUE(server_->requests().empty()) << "no request may pass a failed TLS check";
}

TEST_F(UpdateServiceTest, DownloadGivesTheVerifiedInstaller) {
  const std::string legacy = key_->sign(installer_, "file:installer.AppImage legacy", true);
  for (const std::string& signature : {signature_, legacy}) {
    server_->set_routes({{kHostedPath, answer(manifest("0.2.0"))},
                         {"/files/installer.AppImage", installer_route()}});
    const Updater updater = make_updater();
    auto update = updater.check();
    ASSERT_TRUE(update.has_value() && update->has_value());
    (*update)->signature = signature;
    const auto bytes = updater.download(**update);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    EXPECT_EQ(*bytes, read_bytes(installer_));
    EXPECT_EQ(server_->requests().back().at("accept"), "application/octet-stream");
    EXPECT_EQ(server_->requests().back().at("user_agent"), "qel-updater/0.1.24");
  }
}

TEST_F(UpdateServiceTest, DownloadRefusesWhatDoesNotVerify) {
  const auto tampered = dir_->path() / "tampered.AppImage";
  write_text(tampered, read_text(installer_) + "rm -rf \"$HOME\"\n");
  struct Case {
    std::string what;
    json route;
    std::string signature;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {"signed by another key", installer_route(), other_key_->sign(installer_, "file:x"),
       std::string(minisign::kDifferentKey)},
      {"tampered installer",
       {{"file", tampered.string()}},
       signature_,
       std::string(minisign::kVerificationFailed)},
      {"tampered trusted comment", installer_route(), testing::retrusted(signature_, "file:y"),
       std::string(minisign::kVerificationFailed)},
      {"not found", {{"status", 404}}, signature_, "Download request failed with status: 404"},
      {"server error",
       {{"status", 500}, {"body", "oops"}},
       signature_,
       "Download request failed with status: 500"},
      {"stalls",
       {{"stall", "body"}, {"file", installer_.string()}},
       signature_,
       "Download request failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server_->set_routes({{"/files/installer.AppImage", c.route}});
    const UpdateDescriptor update{.version = "0.2.0",
                                  .current_version = "0.1.24",
                                  .download_url = https("/files/installer.AppImage"),
                                  .signature = c.signature,
                                  .notes = std::nullopt,
                                  .pub_date = std::nullopt,
                                  .platform_key = ""};
    const auto bytes = make_updater().download(update);
    ASSERT_FALSE(bytes.has_value());
    EXPECT_TRUE(bytes.error().starts_with(c.error_start)) << bytes.error();
  }
}

}  // namespace
}  // namespace qel::runtime::updater
