// The update worker on a clock the test drives, against the local update service.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "src/auto_update/update_worker.hpp"
#include "tests/support/fakes.hpp"
#include "tests/update-flow/flow_fixture.hpp"

namespace qel::app::testing {
namespace {

using std::chrono::seconds;

// What the worker leaves behind, shared with it so that a worker still asleep when its test
// ends never refers to the finished test.
struct Observed {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::vector<std::string> announced;
  std::atomic<bool> loaded{false};
  std::atomic<bool> ended{false};
};

class WorkerTest : public UpdateFlowTest {
 protected:
  void TearDown() override {
    if (thread_.joinable()) {
      // A worker that has not staged anything pauses forever on the test's clock.
      thread_.detach();
    }
    UpdateFlowTest::TearDown();
  }

  void start() {
    UpdateContext ctx = context();
    ctx.write_line = [seen = seen_](std::string_view line) {
      const std::scoped_lock lock(seen->mutex);
      seen->lines.emplace_back(line);
    };
    UpdateWorker worker{
        .context = ctx,
        .clock = clock_,
        .hosted_app_loaded = [seen = seen_] { return seen->loaded.load(); },
        .run_cycle =
            [ctx, seen = seen_] {
              return check_and_stage(ctx, [seen](const std::string& version) {
                const std::scoped_lock lock(seen->mutex);
                seen->announced.push_back(version);
              });
            },
    };
    thread_ = std::thread([worker = std::move(worker), seen = seen_] {
      run_update_worker(worker);
      seen->ended = true;
    });
    settle();
  }

  // Waits until the worker sleeps on the clock again, or has ended.
  void settle() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (clock_->sleeping() != 1 && !seen_->ended) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the worker did not settle";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  void step(seconds duration) const {
    clock_->advance(duration);
    settle();
  }

  std::vector<std::string> worker_lines() const {
    const std::scoped_lock lock(seen_->mutex);
    return seen_->lines;
  }
  std::vector<std::string> announced() const {
    const std::scoped_lock lock(seen_->mutex);
    return seen_->announced;
  }

  std::shared_ptr<qel::testing::FakeClock> clock_ = std::make_shared<qel::testing::FakeClock>();
  std::shared_ptr<Observed> seen_ = std::make_shared<Observed>();
  std::thread thread_;
};

TEST_F(WorkerTest, FirstCheckComesTwentySecondsAfterTheLaunchStepWhenTheAppLoadedEarly) {
  offer_nothing();
  seen_->loaded = true;
  start();
  step(seconds(19));
  EXPECT_TRUE(paths().empty());
  step(seconds(1));
  EXPECT_EQ(paths().size(), 1U);
  // Nothing offered: nothing written, and the next check six hours later.
  step(seconds(21599));
  EXPECT_EQ(paths().size(), 1U);
  step(seconds(1));
  EXPECT_EQ(paths().size(), 2U);
  EXPECT_TRUE(worker_lines().empty());
}

TEST_F(WorkerTest, WithoutALoadTheFirstCheckComesAboutSixHundredTwentySecondsIn) {
  offer_broken();
  start();
  step(seconds(20));
  step(seconds(599));
  EXPECT_TRUE(paths().empty());
  step(seconds(1));
  ASSERT_FALSE(paths().empty());
  const std::vector<std::string> failed = worker_lines();
  ASSERT_EQ(failed.size(), 1U);
  EXPECT_TRUE(failed[0].starts_with(
      "qel update check failed: Could not fetch a valid release JSON from the remote: "))
      << failed[0];
  // One line per failed cycle, six hours apart.
  step(seconds(21599));
  EXPECT_EQ(worker_lines(), failed);
  step(seconds(1));
  EXPECT_EQ(worker_lines().size(), 2U);
}

TEST_F(WorkerTest, ALoadDuringTheWaitStartsTheCheckWithinAPollPeriod) {
  offer_nothing();
  start();
  step(seconds(20));
  step(seconds(100));
  EXPECT_TRUE(paths().empty());
  seen_->loaded = true;
  step(seconds(1));
  EXPECT_EQ(paths().size(), 1U);
}

TEST_F(WorkerTest, StagingAnUpdateAnnouncesItOnceAndEndsTheWorker) {
  offer("1.5.0");
  seen_->loaded = true;
  start();
  step(seconds(20));
  thread_.join();
  EXPECT_EQ(worker_lines(),
            std::vector<std::string>{"qel 1.5.0 downloaded; it installs at the next launch"});
  EXPECT_EQ(announced(), std::vector<std::string>{"1.5.0"});
  EXPECT_EQ(staged_names(), (std::set<std::string>{"pending-update-1.5.0.exe",
                                                   "pending-update-1.5.0.exe.minisig"}));
  EXPECT_EQ(paths(), (std::vector<std::string>{std::string(kHostedPath), "/files/1.5.0"}));
  clock_->advance(seconds(7 * 21600));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(paths().size(), 2U);
}

TEST_F(WorkerTest, CheckAndStageOutcomes) {
  using Kind = CycleOutcome::Kind;
  std::vector<std::string> announced_here;
  const auto announce = [&](const std::string& v) { announced_here.push_back(v); };

  // A newer version replaces whatever was staged before.
  stage("1.4.0");
  offer("1.5.0");
  const auto staged = check_and_stage(context(), announce);
  EXPECT_EQ(staged.kind, Kind::kStaged);
  EXPECT_EQ(staged.text, "1.5.0");
  EXPECT_EQ(staged_names(), (std::set<std::string>{"pending-update-1.5.0.exe",
                                                   "pending-update-1.5.0.exe.minisig"}));

  // An installer signed by another key is never staged.
  fs::remove_all(staging());
  fs::create_directory(staging());
  {
    const fs::path file = installer("1.6.0");
    json m = manifest("1.6.0");
    m["url"] = https("/files/1.6.0");
    m["signature"] = other_key_->sign(
        file, runtime::updater::release_comment(runtime::updater::testing::kProduct, "1.6.0",
                                                runtime::updater::kThisPlatform));
    server_->set_routes({{kHostedPath, answer(m)}, {"/files/1.6.0", {{"file", file}}}});
  }
  const auto forged = check_and_stage(context(), announce);
  EXPECT_EQ(forged.kind, Kind::kFailed);
  EXPECT_FALSE(forged.text.empty());
  EXPECT_TRUE(staged_names().empty());

  // No staging folder: counted as nothing offered, so the next cycle downloads again.
  offer("1.6.0");
  UpdateContext no_folder = context();
  no_folder.staging_directory = []() -> runtime::Result<fs::path> {
    return runtime::fail("no folder");
  };
  EXPECT_EQ(check_and_stage(no_folder, announce).kind, Kind::kNothingOffered);

  offer_nothing();
  EXPECT_EQ(check_and_stage(context(), announce).kind, Kind::kNothingOffered);

  // An old release's installer and signature offered as a newer version are not staged.
  {
    const fs::path old = installer("0.1.20");
    json m = manifest("9.9.9");
    m["url"] = https("/files/old");
    m["signature"] = signed_release(old, "0.1.20");
    server_->set_routes({{kHostedPath, answer(m)}, {"/files/old", {{"file", old}}}});
  }
  const auto rollback = check_and_stage(context(), announce);
  EXPECT_EQ(rollback.kind, Kind::kFailed);
  EXPECT_EQ(rollback.text, runtime::updater::kUnboundSignature);
  EXPECT_TRUE(staged_names().empty());

  // Nothing at or below the highest version that has run here is downloaded.
  runtime::updater::testing::write_text(staging() / kHighestVersionFile, "1.7.0\n");
  offer("1.6.0");
  const auto below = check_and_stage(context(), announce);
  EXPECT_EQ(below.kind, Kind::kFailed);
  EXPECT_EQ(below.text,
            "the offered version 1.6.0 is not newer than 1.7.0, which has already "
            "run here");
  EXPECT_EQ(paths(), std::vector<std::string>{std::string(kHostedPath)});
  EXPECT_EQ(announced_here, std::vector<std::string>{"1.5.0"});
}

}  // namespace
}  // namespace qel::app::testing
