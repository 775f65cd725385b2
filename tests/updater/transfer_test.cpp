// Downloads against the local update service when the server misbehaves: announced sizes it
// never sends, a body that drips, connections that break mid-body (resumed with a validator,
// started afresh without), and the progress a download reports on the way.
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/updater/service_fixture.hpp"

namespace qel::runtime::updater::testing {
namespace {

class TransferTest : public UpdateServiceTest {
 protected:
  void SetUp() override {
    UpdateServiceTest::SetUp();
    if (IsSkipped()) {
      return;
    }
    // A file big enough that the server writes it in several pieces.
    big_ = dir_->path() / "big.AppImage";
    std::string text = "#!/bin/sh\n";
    for (int i = 0; text.size() < 300'000; ++i) {
      text += "# filler line " + std::to_string(i) + "\n";
    }
    write_text(big_, text);
    big_signature_ = signed_release(big_, "0.2.0");
  }

  UpdateDescriptor update(std::string_view path, std::string signature) const {
    return {.version = "0.2.0",
            .current_version = "0.1.24",
            .download_url = https(path),
            .signature = std::move(signature),
            .notes = std::nullopt,
            .pub_date = std::nullopt,
            .platform_key = ""};
  }

  std::filesystem::path big_;
  std::string big_signature_;
};

// A clock for the rate that runs `factor` times faster than the real one, so that a minute of
// dripping takes a fraction of one.
SteadyNow accelerated_clock(int factor) {
  const auto start = std::chrono::steady_clock::now();
  return [start, factor] { return start + (std::chrono::steady_clock::now() - start) * factor; };
}

// The same, but real until the server has the request: a machine slow to connect (or to
// shake hands) does not pass for a server that drips.
SteadyNow accelerated_once_asked(const UpdateServer& server, int factor) {
  struct Since {
    std::mutex mutex;
    std::optional<std::chrono::steady_clock::time_point> asked;
  };
  auto since = std::make_shared<Since>();
  return [since, &server, factor] {
    const auto now = std::chrono::steady_clock::now();
    const std::lock_guard lock(since->mutex);
    if (!since->asked) {
      if (server.requests().empty()) {
        return now;
      }
      since->asked = now;
    }
    return *since->asked + (now - *since->asked) * factor;
  };
}

TEST_F(TransferTest, ADrippingServerIsEndedByTheMinimumRate) {
  UpdaterOptions options = test_options();
  options.rate_window = std::chrono::seconds(60);
  options.min_rate_bytes = 1024;
  options.download_time_limit = std::chrono::seconds(3600);
  // Sixty times: the minute of dripping takes a second.
  options.now = accelerated_once_asked(*server_, 60);
  const Updater updater = make_updater(default_endpoints(), options);

  server_->set_routes({{"/files/drip", {{"file", big_.string()}, {"drip", 100}}},
                       {"/files/whole", {{"file", big_.string()}}}});
  const auto dripped = updater.download(update("/files/drip", big_signature_));
  ASSERT_FALSE(dripped.has_value());
  EXPECT_NE(dripped.error().find("received fewer than 1024 bytes per second over 60 s"),
            std::string::npos)
      << dripped.error();
  EXPECT_EQ(server_->requests().size(), 1U) << "a slow server is not asked again";

  // The same limits let a healthy server through. Its window is ten real seconds, so that a
  // machine busy with other work for a moment does not pass for a slow server.
  options.now = accelerated_clock(6);
  const Updater healthy = make_updater(default_endpoints(), options);
  const auto whole = healthy.download(update("/files/whole", big_signature_));
  ASSERT_TRUE(whole.has_value()) << whole.error();
  EXPECT_EQ(read_bytes(whole->path()), read_bytes(big_));
}

TEST_F(TransferTest, InterruptedDownloadsResumeWithAValidatorAndStartAfreshWithout) {
  struct Case {
    std::string what;
    json route;
    std::string if_range;  // of the second request; empty: no Range asked either
  };
  const std::string date = "Sat, 01 Jun 2024 12:00:00 GMT";
  const std::vector<Case> cases = {
      {"strong ETag", {{"etag", "\"v1\""}, {"ranges", true}}, "\"v1\""},
      {"Last-Modified", {{"last_modified", date}, {"ranges", true}}, date},
      {"server without ranges", {{"etag", "\"v1\""}}, "\"v1\""},
      {"weak ETag only", {{"etag", "W/\"v1\""}, {"ranges", true}}, ""},
      {"no validator", {{"ranges", true}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json route = c.route;
    route["file"] = big_.string();
    route["cut_after"] = 100000;
    server_->set_routes({{"/files/cut", route}});
    std::vector<Progress> reports;
    const ProgressFn progress = [&reports](const Progress& p) { reports.push_back(p); };
    const auto bytes = make_updater().download(update("/files/cut", big_signature_), progress);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    EXPECT_EQ(read_bytes(bytes->path()), read_bytes(big_)) << "the whole file, verified";

    const auto requests = server_->requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[0].at("range").get<std::string>(), "");
    const std::string range = requests[1].at("range").get<std::string>();
    if (c.if_range.empty()) {
      EXPECT_EQ(range, "");
    } else {
      EXPECT_TRUE(range.starts_with("bytes=") && range.ends_with("-") && range != "bytes=0-")
          << range;
    }
    EXPECT_EQ(requests[1].at("if_range").get<std::string>(), c.if_range);

    // Progress: received bytes and the whole size, ending at the whole file.
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().bytes, std::filesystem::file_size(big_));
    EXPECT_EQ(reports.back().total, std::filesystem::file_size(big_));
  }
}

TEST_F(TransferTest, ABrokenConnectionIsResumedOnlyWhileItMakesProgress) {
  // Every answer breaks off: the download gives up after a bounded number of requests.
  server_->set_routes({{"/files/cut",
                        {{"file", big_.string()},
                         {"etag", "\"v1\""},
                         {"ranges", true},
                         {"cut_after", 1000},
                         {"cuts", 100}}}});
  const auto bytes = make_updater().download(update("/files/cut", big_signature_));
  ASSERT_FALSE(bytes.has_value());
  EXPECT_TRUE(bytes.error().starts_with("Download request failed: ")) << bytes.error();
  EXPECT_EQ(server_->requests().size(), static_cast<std::size_t>(kMaxDownloadAttempts));
}

// A length above the cap is refused as soon as the server announces it: the body (a few
// bytes here, then nothing while the connection stays open) is never waited for, which would
// end in the minimum-rate error instead.
TEST_F(TransferTest, AnAnnouncedLengthAboveTheCapIsRefusedAtTheHeaders) {
  const std::string legacy = signed_release(big_, "0.2.0", true);
  const auto small = dir_->path() / "small";
  write_text(small, "#!/bin/sh\n");
  struct Case {
    std::string what;
    long long announced;
    std::string signature;
    std::uint64_t cap;
  };
  const std::vector<Case> cases = {
      {"an installer of 3 GiB", 3LL << 30, big_signature_, std::uint64_t{2} << 30},
      {"100 MiB under a legacy signature", 100LL << 20, legacy, kMaxLegacyInstallerBytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server_->set_routes(
        {{"/files/announced", {{"file", small.string()}, {"announce", c.announced}}}});
    const auto refused = make_updater().download(update("/files/announced", c.signature));
    ASSERT_FALSE(refused.has_value());
    // The failure line goes on to name the route the request took.
    EXPECT_TRUE(refused.error().starts_with("Download request failed: the response from " +
                                            https("/files/announced") + " is larger than " +
                                            std::to_string(c.cap) + " bytes"))
        << refused.error();
  }

  // A manifest announced as 5 MiB, through the client every check uses.
  server_->set_routes({{"/manifest.json", {{"file", small.string()}, {"announce", 5LL << 20}}}});
  HttpSettings settings;
  settings.extra_trust_pem = test_options().extra_trust_pem;
  settings.rate_window = std::chrono::seconds(3);
  const HttpClient client(settings);
  const std::string url = https("/manifest.json");
  const auto manifest = client.get({.url = url,
                                    .accept = "application/json",
                                    .max_body = UpdaterOptions{}.max_manifest_bytes,
                                    .time_limit = std::chrono::seconds(30)});
  ASSERT_FALSE(manifest.has_value());
  EXPECT_TRUE(
      manifest.error().starts_with("the response from " + url + " is larger than 4194304 bytes"))
      << manifest.error();
}

// A server that answers a resume with 416 (its file changed size, or its ranges are broken):
// the download starts afresh once, and the 416 answer's body never counts as installer bytes.
TEST_F(TransferTest, A416ToAResumeStartsAfreshOnce) {
  const auto whole_size = std::filesystem::file_size(big_);
  struct Case {
    std::string what;
    int cuts;  // answers without a Range that break off
    bool succeeds;
    std::size_t requests;
  };
  const std::vector<Case> cases = {
      {"the fresh download completes", 1, true, 3},
      {"the fresh download breaks off again", 100, false, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server_->set_routes({{"/files/cut",
                          {{"file", big_.string()},
                           {"etag", "\"v1\""},
                           {"ranges", true},
                           {"cut_after", 100000},
                           {"cuts", c.cuts},
                           {"unsatisfiable", whole_size + 50000}}}});
    std::vector<Progress> reports;
    const ProgressFn progress = [&reports](const Progress& p) { reports.push_back(p); };
    const auto download = make_updater().download(update("/files/cut", big_signature_), progress);
    if (c.succeeds) {
      ASSERT_TRUE(download.has_value()) << download.error();
      EXPECT_EQ(read_bytes(download->path()), read_bytes(big_));
    } else {
      ASSERT_FALSE(download.has_value());
      EXPECT_EQ(download.error(), "Download request failed with status: 416");
    }
    const auto requests = server_->requests();
    ASSERT_EQ(requests.size(), c.requests);
    const std::string resumed = requests[1].at("range").get<std::string>();
    EXPECT_TRUE(resumed.starts_with("bytes=") && resumed != "bytes=0-") << resumed;
    EXPECT_EQ(requests[2].at("range").get<std::string>(), "") << "afresh";
    ASSERT_FALSE(reports.empty());
    for (const Progress& report : reports) {
      EXPECT_LE(report.bytes, whole_size) << "only installer bytes are counted";
      EXPECT_EQ(report.total, whole_size);
    }
  }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST_F(TransferTest, AHugeAnnouncedLengthReservesLittle) {
  // The server announces 1.5 GiB and breaks off after a few bytes; with 1 GiB of address
  // space the download must fail with a text, not end the process.
  server_->set_routes({{"/files/huge",
                        {{"file", big_.string()},
                         {"announce", 1536LL << 20},
                         {"cut_after", 1000},
                         {"cuts", 100}}}});
  UpdaterOptions options = test_options();
  const Updater updater = make_updater(default_endpoints(), options);
  const UpdateDescriptor huge = update("/files/huge", big_signature_);
  const auto limited_download = [&updater, &huge] {
    const rlimit limit{1024UL << 20U, 1024UL << 20U};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) {
      std::_Exit(3);
    }
    const auto bytes = updater.download(huge);
    std::_Exit(!bytes.has_value() && bytes.error().starts_with("Download request failed: ") ? 0
                                                                                            : 2);
  };
  EXPECT_EXIT(limited_download(), ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace qel::runtime::updater::testing
