// Installers that fail: the launch after a failed install runs the installed version, says
// why once, and starts that version's installer no more, until a newer version comes or a page
// asks; an installer still at work is not joined by a second one.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "src/auto_update/earlier_install.hpp"
#include "src/auto_update/install_at_launch.hpp"
#include "src/auto_update/install_attempt.hpp"
#include "src/auto_update/install_now.hpp"
#include "src/auto_update/update_worker.hpp"
#include "tests/update-flow/flow_fixture.hpp"

namespace qel::app::testing {
namespace {

using runtime::updater::testing::read_text;
using runtime::updater::testing::write_text;

// Fakes what an earlier launch left in the staging folder, so each test starts from a known
// attempt and result.
class InstallAttempts : public UpdateFlowTest {
 protected:
  // An earlier launch started the installer of `version` `age` ago; the installer left
  // `result` (nothing when empty).
  void attempted(const std::string& version, const std::string& result,
                 std::chrono::seconds age = std::chrono::minutes(5)) const {
    record_install_attempt(staging(), version);
    const fs::path note = staging() / kInstallAttemptFile;
    // Backdating the attempt note by age lets the cases tell an installer only starting (age 0, no
    // result: in progress) from one that died (5 minutes, no result: failed).
    fs::last_write_time(note, fs::last_write_time(note) - age);
    if (!result.empty()) {
      write_text(staging() / kInstallResultFile, result);
    }
  }
  bool noted(std::string_view name) const { return fs::exists(staging() / name); }
};

TEST_F(InstallAttempts, AFailedInstallIsToldOnceAndNotStartedAgainUntilANewerVersion) {
  stage("1.5.0");
  offer("1.5.0");
  attempted("1.5.0", "failed 1.5.0\nthe installed version was kept: cannot move retired.dll\n");
  // The failed result's second line becomes the reason after the fixed prefix; the installer is
  // not rerun, the staged files are removed and both notes are deleted.
  install_staged_update(context());
  EXPECT_EQ(lines(), std::vector<std::string>{"qel update install failed: the installed version "
                                              "was kept: cannot move retired.dll"});
  EXPECT_FALSE(fs::exists(record("1.5.0"))) << "the failed installer was started again";
  EXPECT_TRUE(staged_names().empty());
  EXPECT_FALSE(noted(kInstallAttemptFile) || noted(kInstallResultFile));

  // Later launches neither start it nor say it again, and the worker does not fetch it again.
  stage("1.5.0");
  // Staging 1.5.0 again stands for a later download; the line count stays at one and its installer
  // is still not run.
  install_staged_update(context());
  EXPECT_EQ(lines().size(), 1U);
  EXPECT_FALSE(fs::exists(record("1.5.0")));
  // The service still offers 1.5.0, yet the cycle counts nothing offered because that version is
  // remembered as failed.
  const CycleOutcome cycle = check_and_stage(context(), [](const std::string&) {});
  EXPECT_EQ(cycle.kind, CycleOutcome::Kind::kNothingOffered);
  EXPECT_EQ(paths(), (std::vector<std::string>{std::string(kHostedPath)}))
      << "nothing downloaded, and the launch step asked nothing";

  // The pages hear of it once, after which only the note is left.
  std::vector<std::pair<std::string, std::string>> told;
  UpdateContext telling = context();
  telling.install_failed = [&told](const std::string& v, const std::string& r) {
    told.emplace_back(v, r);
  };
  // The second call finds nothing to tell, so the callback hears of 1.5.0 once.
  tell_failed_update(telling);
  tell_failed_update(telling);
  EXPECT_EQ(told, (std::vector<std::pair<std::string, std::string>>{
                      {"1.5.0", "the installed version was kept: cannot move retired.dll"}}));
  // The payload escapes the quotes and, as the expected text shows, lists reason before version.
  EXPECT_EQ(failure_payload("1.5.0", "a \"held\" file"),
            R"({"reason":"a \"held\" file","version":"1.5.0"})");

  // A newer version is fetched and installed as usual.
  offer("1.5.1");
  EXPECT_EQ(check_and_stage(context(), [](const std::string&) {}).kind,
            CycleOutcome::Kind::kStaged);
  // to_stderr sends the line where the death test's regex can match it; the child exits with code
  // 0 after starting the 1.5.1 installer.
  EXPECT_EXIT(install_staged_update(context(/*to_stderr=*/true)), ::testing::ExitedWithCode(0),
              "^qel 1\\.5\\.1 was downloaded earlier; installing it now\n$");
  // The installer is a separate process, so appears polls for its record for up to 30 seconds.
  ASSERT_TRUE(appears(record("1.5.1")));
  // The attempt note now names 1.5.1, so the new attempt replaced the failed one.
  EXPECT_EQ(read_text(staging() / kInstallAttemptFile), "1.5.1\n");
}

TEST_F(InstallAttempts, WhatTheNextLaunchLearnsOfAnEarlierInstaller) {
  using Outcome = AttemptOutcome;
  const std::string ended = "the installer of qel 1.5.0 ended before it was done";
  struct Case {
    const char* what;
    std::string running;
    std::string result;
    std::chrono::seconds age;
    bool installer_runs;
    Outcome outcome;
    std::string reason;  // of the noted failure
  };
  const std::vector<Case> cases = {
      {"killed before a word", "0.1.24", "", std::chrono::minutes(5), false, Outcome::kFailed,
       ended},
      {"killed while installing", "0.1.24", "installing 1.5.0\n", std::chrono::minutes(5), false,
       Outcome::kFailed, ended},
      {"at work", "0.1.24", "installing 1.5.0\n", std::chrono::minutes(5), true,
       Outcome::kInProgress, ""},
      {"only starting", "0.1.24", "", std::chrono::seconds(0), false, Outcome::kInProgress, ""},
      {"failed, its window still open", "0.1.24", "failed 1.5.0\ndisk full\n",
       std::chrono::seconds(0), true, Outcome::kFailed, "disk full"},
      {"installed, yet the old version runs", "0.1.24", "installed 1.5.0\n",
       std::chrono::minutes(5), false, Outcome::kFailed,
       "qel 1.5.0 was installed, but the earlier version started"},
      {"an older installer's word", "0.1.24", "failed 1.4.0\nold\n", std::chrono::minutes(5), false,
       Outcome::kFailed, ended},
      {"installed", "1.5.0", "installed 1.5.0\n", std::chrono::minutes(5), false,
       Outcome::kInstalled, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the previous case's failure note so each case's reason is checked on its own.
    forget_failed_update(staging());
    attempted("1.5.0", c.result, c.age);
    const auto running = runtime::updater::parse_version(c.running);
    ASSERT_TRUE(running);
    // Copied into a local so the lambda captures a plain bool by value.
    const bool installer_runs = c.installer_runs;
    EXPECT_EQ(settle_install_attempt(staging(), *running, [=] { return installer_runs; }),
              c.outcome);
    const auto failed = failed_update(staging());
    EXPECT_EQ(failed ? failed->reason : "", c.reason);
    // The attempt note survives only while the installer is judged in progress.
    EXPECT_EQ(noted(kInstallAttemptFile), c.outcome == Outcome::kInProgress);
  }
  // A failure is forgotten once its version, or a newer one, runs.
  forget_install_attempt(staging());
  attempted("1.5.0", "");
  // No result and the default five-minute age while 0.1.24 runs: the 1.5.0 attempt is failed, here
  // with an empty installer_running callback.
  ASSERT_EQ(settle_install_attempt(staging(), *runtime::updater::parse_version("0.1.24"), {}),
            AttemptOutcome::kFailed);
  attempted("1.5.1", "");
  // An attempt for 1.5.1 while 1.5.1 runs counts as installed and clears the 1.5.0 failure, a
  // newer version now running.
  EXPECT_EQ(settle_install_attempt(staging(), *runtime::updater::parse_version("1.5.1"), {}),
            AttemptOutcome::kInstalled);
  EXPECT_FALSE(failed_update(staging()));
}

TEST_F(InstallAttempts, ALaunchWhileAnInstallerWorksStartsNoSecondOne) {
  stage("1.5.0");
  offer("1.5.0");
  attempted("1.5.0", "installing 1.5.0\n");
  UpdateContext busy = context();
  // The earlier installer is reported as still running, so this launch must leave everything as it
  // found it.
  busy.installer_running = [] { return true; };
  install_staged_update(busy);
  EXPECT_FALSE(fs::exists(record("1.5.0")));
  EXPECT_TRUE(lines().empty());
  // No request reached the update service, and both staged files are still in place.
  EXPECT_TRUE(paths().empty()) << "the service was asked";
  EXPECT_EQ(staged_names(), (std::set<std::string>{"pending-update-1.5.0.exe",
                                                   "pending-update-1.5.0.exe.minisig"}));
}

TEST_F(InstallAttempts, APageAskingToInstallTriesAFailedVersionAgain) {
  attempted("1.5.0", "failed 1.5.0\nheld\n");
  ASSERT_EQ(settle_install_attempt(staging(), *runtime::updater::parse_version("0.1.24"), {}),
            AttemptOutcome::kFailed);
  stage("1.5.0");
  offer("1.5.0");
  // install_now runs in a death-test child that exits with code 0; the earlier failure does not
  // stop it.
  EXPECT_EXIT((void)install_now(context()), ::testing::ExitedWithCode(0), "");
  ASSERT_TRUE(appears(record("1.5.0"))) << "the page's request did not start the installer";
  // Starting the installer on request clears the failure note and records a new attempt for 1.5.0.
  EXPECT_FALSE(failed_update(staging()));
  EXPECT_EQ(read_text(staging() / kInstallAttemptFile), "1.5.0\n");
}

}  // namespace
}  // namespace qel::app::testing
