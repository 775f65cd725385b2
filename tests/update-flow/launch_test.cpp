// The launch step: the newest staged installer newer than the running version is installed
// when the update service still offers an update; every other outcome cleans up or keeps the
// files as the situation calls for.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "src/auto_update/install_at_launch.hpp"
#include "tests/update-flow/flow_fixture.hpp"

namespace qel::app::testing {
namespace {

using runtime::updater::testing::read_text;

class LaunchStep : public UpdateFlowTest {
 protected:
  void touch(const std::string& name) const { std::ofstream(staging() / name) << "x"; }
};

TEST_F(LaunchStep, WithoutANewerCandidateEveryPendingFileGoesAndNothingIsAsked) {
  offer("1.0.0");
  install_staged_update(context());  // an empty folder stays empty
  EXPECT_TRUE(staged_names().empty());

  for (const char* name :
       {"notes.txt", "pending-update", "pending-update-1.4.0.EXE", "pending-update-.exe",
        "pending-update-1.4.exe", "pending-update-0.1.24.exe", "pending-update-0.1.24-rc.1.exe",
        "pending-update-0.1.9.exe"}) {
    touch(name);
  }
  install_staged_update(context());
  EXPECT_EQ(staged_names(), (std::set<std::string>{"notes.txt", "pending-update"}));
  EXPECT_TRUE(paths().empty());
  EXPECT_TRUE(lines().empty());

  // A running version that is not a semantic version has no candidates either.
  stage("1.5.0");
  UpdateContext unversioned = context();
  unversioned.running_version = "0.1";
  install_staged_update(unversioned);
  EXPECT_EQ(staged_names(), (std::set<std::string>{"notes.txt", "pending-update"}));
  EXPECT_TRUE(paths().empty());
}

TEST_F(LaunchStep, InstallsTheNumericallyGreatestCandidateWhateverVersionIsOffered) {
  stage("1.5.0");
  stage("1.10.0");
  offer("1.6.0");
  EXPECT_EXIT(install_staged_update(context(/*to_stderr=*/true)), ::testing::ExitedWithCode(0),
              "^qel 1\\.10\\.0 was downloaded earlier; installing it now\n$");
  ASSERT_TRUE(appears(record("1.10.0"))) << "the staged installer did not run";
  EXPECT_EQ(read_text(record("1.10.0")), "1.10.0\n/P\n/R\n/UPDATE\n/ARGS\nqel:open\ntwo words\n");
  EXPECT_FALSE(fs::exists(record("1.5.0")));
  EXPECT_FALSE(fs::exists(record("1.6.0")));
  // The older staged file went just before; nothing was downloaded.
  EXPECT_EQ(staged_names(), (std::set<std::string>{"pending-update-1.10.0.exe",
                                                   "pending-update-1.10.0.exe.minisig"}));
  EXPECT_EQ(paths(), std::vector<std::string>{std::string(kHostedPath)});
}

TEST_F(LaunchStep, AFailedCheckKeepsTheStagedFilesForTheNextLaunch) {
  stage("1.5.0");
  offer_broken();
  install_staged_update(context());
  const auto failed = lines();
  ASSERT_EQ(failed.size(), 1U);
  EXPECT_TRUE(failed[0].starts_with(
      "qel update check failed: Could not fetch a valid release JSON from the remote: "))
      << failed[0];
  EXPECT_NE(failed[0].find(" answered HTTP 500, direct (from "), std::string::npos) << failed[0];

  UpdateContext unbuildable = context();
  unbuildable.build_updater = [] {
    return runtime::updater::Updater::build(json{{"endpoints", json::array()}}, test_options());
  };
  install_staged_update(unbuildable);
  EXPECT_EQ(lines().back(), "qel update check failed: Updater does not have any endpoints set.");
  EXPECT_EQ(staged_names(), (std::set<std::string>{"pending-update-1.5.0.exe",
                                                   "pending-update-1.5.0.exe.minisig"}));
}

TEST_F(LaunchStep, NothingOfferedOrAnUnreadableCandidateDeletesTheStagedFiles) {
  stage("1.5.0");
  offer_nothing();
  install_staged_update(context());
  EXPECT_TRUE(staged_names().empty());

  // A staged installer whose signature is missing cannot be installed.
  stage("1.5.0");
  fs::remove(staged_signature_path(staged_file_path(staging(), "1.5.0")));
  offer("1.5.0");
  install_staged_update(context());
  EXPECT_TRUE(staged_names().empty());
  EXPECT_TRUE(lines().empty());
}

TEST_F(LaunchStep, AnInstallerChangedSinceItsDownloadIsNotStartedAndIsDeleted) {
  stage("1.5.0");
  {
    std::ofstream out(staged_file_path(staging(), "1.5.0"), std::ios::app);
    out << "echo tampered\n";
  }
  offer("1.5.0");
  install_staged_update(context());
  const auto written = lines();
  ASSERT_EQ(written.size(), 2U);
  EXPECT_EQ(written[0], "qel 1.5.0 was downloaded earlier; installing it now");
  EXPECT_TRUE(written[1].starts_with("qel update install failed: ")) << written[1];
  EXPECT_TRUE(staged_names().empty());
  EXPECT_FALSE(fs::exists(record("1.5.0")));
}

// Whatever lies in the state folder under the names the launch step reads, it never waits on
// it: a FIFO there would block an open for reading until someone writes to it.
TEST_F(LaunchStep, AFifoUnderAReadNameIsPassedOverWithoutWaiting) {
  const fs::path version_record = staging() / std::string(kHighestVersionFile);
  const fs::path staged = staged_file_path(staging(), "1.5.0");
  struct Case {
    std::string what;
    fs::path fifo;
    bool offered;
  };
  const std::vector<Case> cases = {
      {"the highest version run here", version_record, false},
      {"the staged installer", staged, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    stage("1.5.0");
    fs::remove(c.fifo);
    ASSERT_EQ(::mkfifo(c.fifo.c_str(), 0600), 0);
    c.offered ? offer("1.5.0") : offer_nothing();
    install_staged_update(context());
    EXPECT_TRUE(staged_names().empty());
    EXPECT_FALSE(fs::exists(record("1.5.0")));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(version_record)));
    EXPECT_EQ(read_text(version_record), "0.1.24\n");
  }
}

TEST_F(LaunchStep, AStagedPreReleaseIsInstalled) {
  stage("0.2.0-rc.1");
  offer("0.2.0-rc.1");
  EXPECT_EXIT(install_staged_update(context(/*to_stderr=*/true)), ::testing::ExitedWithCode(0),
              "^qel 0\\.2\\.0-rc\\.1 was downloaded earlier; installing it now\n$");
  ASSERT_TRUE(appears(record("0.2.0-rc.1"))) << "the staged pre-release did not run";
}

TEST_F(LaunchStep, AnOldReleaseStagedUnderANewerNameIsRefused) {
  // The genuine installer and signature of 0.1.20, staged as if they were 9.9.9.
  const fs::path old = installer("0.1.20");
  ASSERT_TRUE(stage_installer(staging(), "9.9.9", runtime::updater::testing::read_bytes(old),
                              signed_release(old, "0.1.20")));
  offer("9.9.9");
  install_staged_update(context());
  const auto written = lines();
  ASSERT_EQ(written.size(), 2U);
  EXPECT_EQ(written[1],
            "qel update install failed: " + std::string(runtime::updater::kUnboundSignature));
  EXPECT_FALSE(fs::exists(record("0.1.20")));
  EXPECT_TRUE(staged_names().empty());
}

TEST_F(LaunchStep, NothingAtOrBelowTheHighestVersionRunHereIsInstalled) {
  const fs::path mark = staging() / kHighestVersionFile;
  // The first launch records the running version.
  install_staged_update(context());
  EXPECT_EQ(read_text(mark), "0.1.24\n");

  // After 2.0.0 ran here, a staged 1.5.0 is no candidate even though 0.1.24 runs now.
  runtime::updater::testing::write_text(mark, "2.0.0\n");
  stage("1.5.0");
  offer("1.5.0");
  install_staged_update(context());
  EXPECT_TRUE(staged_names().empty());
  EXPECT_TRUE(paths().empty()) << "nothing to ask the service about";
  EXPECT_EQ(read_text(mark), "2.0.0\n") << "a lower running version does not lower the mark";
}

TEST_F(LaunchStep, WhatAnInterruptedStageLeftIsRemoved) {
  fs::create_directory(staging() / "staging.partial");
  std::ofstream(staging() / "staging.partial" / "installer") << "half an installer";
  install_staged_update(context());
  EXPECT_FALSE(fs::exists(staging() / "staging.partial"));
}

}  // namespace
}  // namespace qel::app::testing
