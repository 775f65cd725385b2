// The fixture of the tests that run the updater against the local update service: one
// server and two minisign key pairs per test suite, and an updater built for the server.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "qel/deployment.hpp"
#include "runtime/updater/release_comment.hpp"
#include "runtime/updater/updater.hpp"
#include "tests/updater/support.hpp"
#include "tests/updater/update_server.hpp"

namespace qel::runtime::updater::testing {

using nlohmann::json;

inline constexpr std::string_view kHostedPath = "/api/desktop/update/linux/x86_64/0.1.24";
inline constexpr std::string_view kProduct = "app.qel.test";
inline constexpr std::string_view kFallbackPath = "/downloads/updates/linux-x86_64.json";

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
    signature_ = signed_release(installer_, "0.2.0");
    server_->set_routes(json::object());
  }

  // A release signature of `file` as `version` for this platform, by the test key.
  static std::string signed_release(const std::filesystem::path& file, std::string_view version,
                                    bool legacy = false) {
    return key_->sign(file, release_comment(kProduct, version, kThisPlatform), legacy);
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
    options.product = std::string(kProduct);
    options.rate_window = std::chrono::seconds(3);
    options.check_time_limit = std::chrono::seconds(30);
    options.download_time_limit = std::chrono::seconds(30);
    // The local service is reached directly whatever this machine's proxy settings say (the
    // system's choice has its own test, proxy_network_test.py); a forked death-test child
    // could not ask GIO's resolver either.
    options.proxies = [](std::string_view) { return ProxyChoice{{ProxyRoute{}}, "test settings"}; };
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
      if (r.at("site").get<std::string>() == site) {
        out.push_back(r.at("path").get<std::string>());
      }
    }
    return out;
  }

  inline static std::unique_ptr<TempDir> dir_;
  inline static std::unique_ptr<UpdateServer> server_;
  inline static std::unique_ptr<MinisignKey> key_;
  inline static std::unique_ptr<MinisignKey> other_key_;
  std::filesystem::path installer_;
  std::string signature_;
};

}  // namespace qel::runtime::updater::testing
