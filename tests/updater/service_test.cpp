// The updater against a local HTTPS update service with real minisign signatures: check,
// download, and install of what was downloaded.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/updater/service_fixture.hpp"

namespace qel::runtime::updater::testing {
namespace {

// A 204 from the hosted endpoint means no update and ends the search. The fallback, which would
// offer 9.0.0, must get no request. The headers of the one request are checked too.
TEST_F(UpdateServiceTest, NoContentFromTheHostedServiceEndsTheSearch) {
  server_->set_routes(
      {{kHostedPath, {{"status", 204}}}, {kFallbackPath, answer(manifest("9.0.0"))}});
  // The outer result holds success or an error, the inner optional an offer; here the check
  // succeeds with no offer.
  const auto result = make_updater().check();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_FALSE(result->has_value());

  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1U) << "the fallback must not be asked";
  EXPECT_EQ(requests[0].at("path").get<std::string>(), kHostedPath);
  EXPECT_EQ(requests[0].at("accept").get<std::string>(), "application/json");
  EXPECT_EQ(requests[0].at("user_agent").get<std::string>(), "qel-updater/0.1.24");
}

// Any other hosted failure (error status, stall before or during the body, closed port) falls
// through to the static manifest's 0.2.0. The body stall carries a 9.0.0 manifest, so accepting a
// partial answer would show up as the wrong version.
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
    // A null route stands for an unreachable host, made by pointing the endpoint at a closed port
    // instead of adding a route.
    if (c.hosted_route.is_null()) {
      endpoints[0] = https(kHostedPath, closed_port());
    } else {
      routes[std::string(kHostedPath)] = c.hosted_route;
    }
    server_->set_routes(routes);
    const auto result = make_updater(endpoints).check();
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->version, "0.2.0");
    // The most recent https request must be the fallback path, showing the offer came from it.
    EXPECT_EQ(paths().back(), kFallbackPath);
  }
}

// Only strictly higher precedence is offered: the same version, one differing only in build
// metadata, an older one and a pre-release of the current one are not, while 0.1.25-rc.1 is. An
// offer carries the manifest's fields plus the current version.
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

// For a Windows nsis build the updater prefers "windows-x86_64-nsis" and falls back to
// "windows-x86_64". The URL comes from the chosen entry. When no key fits, the error lists the
// keys in the order tried.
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
    // The route path is built the same way the fallback endpoint fills in {{target}} from the
    // case's platform.
    const std::string path =
        "/downloads/updates/" + std::string(c.options.platform.target) + "-x86_64.json";
    server_->set_routes({{path, answer({{"version", "1.0.0"}, {"platforms", c.platforms}})}});
    // Only the fallback endpoint is given, so the static manifest alone decides.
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
    EXPECT_EQ((*result)->download_url, c.platforms.at(c.chosen).at("url").get<std::string>());
  }
}

// Both endpoints are always asked, and the most specific error wins. A manifest fault on either
// endpoint (missing signature, or 31 June) is reported over kNoValidRelease, which appears only
// when every endpoint just fails.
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

// An https-to-https redirect is followed. An https-to-http redirect of the manifest makes the
// check fail. A download redirected to http fails as a request error, and the plain-http site must
// see no request at all.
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
  EXPECT_TRUE(refused.error().starts_with(kNoValidRelease)) << refused.error();

  // Built by hand, since the check above refused the manifest.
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
  EXPECT_TRUE(no_anchor.error().starts_with(kNoValidRelease)) << no_anchor.error();

  // The certificate is trusted but does not name 127.0.0.2.
  const auto wrong_host = make_updater({https(kHostedPath, server_->https_other_port())}).check();
  ASSERT_FALSE(wrong_host.has_value());
  EXPECT_TRUE(wrong_host.error().starts_with(kNoValidRelease)) << wrong_host.error();

  // Trusted for the hosted host only: 127.0.0.1, which the certificate names too, is not
  // vouched for; the host itself is, in any letter case.
  UpdaterOptions hosted_only = test_options();
  hosted_only.extra_trust_host = "LocalHost";
  const auto not_its_host = make_updater({default_endpoints()[0]}, hosted_only).check();
  ASSERT_FALSE(not_its_host.has_value());
  EXPECT_TRUE(not_its_host.error().starts_with(kNoValidRelease)) << not_its_host.error();
  // This follows all three refusals above, so none of them reached HTTP.
  EXPECT_TRUE(server_->requests().empty()) << "no request may pass a failed TLS check";
  const std::string by_name =
      "https://localhost:" + std::to_string(server_->https_port()) + std::string(kHostedPath);
  const auto its_host = make_updater({by_name}, hosted_only).check();
  ASSERT_TRUE(its_host.has_value()) << its_host.error();
  // The check by name is accepted, and its request is the only one on the https site.
  EXPECT_EQ(paths(), std::vector<std::string>{std::string(kHostedPath)});
}

// Both the current and the legacy signature format must verify. The file must match the served
// installer byte for byte, and the download request must ask for octet-stream with the check's
// user agent.
TEST_F(UpdateServiceTest, DownloadGivesTheVerifiedInstaller) {
  const std::string legacy = signed_release(installer_, "0.2.0", true);
  for (const std::string& signature : {signature_, legacy}) {
    server_->set_routes({{kHostedPath, answer(manifest("0.2.0"))},
                         {"/files/installer.AppImage", installer_route()}});
    const Updater updater = make_updater();
    auto update = updater.check();
    ASSERT_TRUE(update.has_value() && update->has_value());
    (*update)->signature = signature;
    const auto downloaded = updater.download(**update);
    ASSERT_TRUE(downloaded.has_value()) << downloaded.error();
    EXPECT_EQ(read_bytes(downloaded->path()), read_bytes(installer_));
    EXPECT_EQ(server_->requests().back().at("accept").get<std::string>(),
              "application/octet-stream");
    EXPECT_EQ(server_->requests().back().at("user_agent").get<std::string>(), "qel-updater/0.1.24");
  }
}

// Genuine bytes are still refused when signed by another key, or when the trusted comment names
// another version, target or product, or lacks the release comment. Altered bytes or an altered
// trusted comment fail verification, and bad statuses or stalls fail the request.
TEST_F(UpdateServiceTest, DownloadRefusesWhatDoesNotVerify) {
  const auto tampered = dir_->path() / "tampered.AppImage";
  // The copy keeps the original text and appends a line, so its bytes differ from those signature_
  // covers.
  write_text(tampered, read_text(installer_) + "rm -rf \"$HOME\"\n");
  struct Case {
    std::string what;
    json route;
    std::string signature;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {"signed by another key", installer_route(),
       other_key_->sign(installer_, release_comment(kProduct, "0.2.0", kThisPlatform)),
       std::string(minisign::kDifferentKey)},
      // An old release's genuine installer and signature offered as a newer version.
      {"signed as an older version", installer_route(), signed_release(installer_, "0.1.20"),
       std::string(kUnboundSignature)},
      {"signed for another target", installer_route(),
       key_->sign(installer_,
                  release_comment(kProduct, "0.2.0", {"windows", "x86_64", "nsis", ".exe"})),
       std::string(kUnboundSignature)},
      {"signed for another product", installer_route(),
       key_->sign(installer_, release_comment("app.other", "0.2.0", kThisPlatform)),
       std::string(kUnboundSignature)},
      {"signed without the release comment", installer_route(),
       key_->sign(installer_, "file:installer.AppImage"), std::string(kUnboundSignature)},
      {"tampered installer",
       {{"file", tampered.string()}},
       signature_,
       std::string(minisign::kVerificationFailed)},
      {"tampered trusted comment", installer_route(), retrusted(signature_, "file:y"),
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

// One const Updater is shared by four threads that each check and download at the same time, and
// each must end with the full installer.
TEST_F(UpdateServiceTest, OneUpdaterServesSeveralThreadsAtOnce) {
  server_->set_routes(
      {{kHostedPath, answer(manifest("0.2.0"))}, {"/files/installer.AppImage", installer_route()}});
  const Updater updater = make_updater();
  constexpr int kThreads = 4;
  std::vector<std::optional<std::vector<std::uint8_t>>> results(kThreads);
  {
    std::vector<std::jthread> threads;
    threads.reserve(kThreads);
    for (int i = 0; i < kThreads; ++i) {
      // Each thread writes only its own slot, so no lock is needed; a slot left empty marks a
      // thread that failed.
      threads.emplace_back([&updater, &result = results[static_cast<std::size_t>(i)]] {
        auto update = updater.check();
        if (update && *update) {
          if (auto downloaded = updater.download(**update)) {
            result = read_bytes(downloaded->path());
          }
        }
      });
    }
  }
  for (const auto& result : results) {
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, read_bytes(installer_));
  }
}

}  // namespace
}  // namespace qel::runtime::updater::testing
