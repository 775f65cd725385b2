// The bridge's threading rule: a sync command runs and answers on the main thread; a task
// command never runs there, and its answer comes back to the main thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/app_config.hpp"
#include "runtime/app/app.hpp"
#include "runtime/async/thread_pool.hpp"
#include "tests/support/fake_backend.hpp"

namespace {

using nlohmann::json;
using qel::runtime::App;
using qel::runtime::Result;
using qel::runtime::bridge::Call;
using qel::runtime::bridge::Reply;
using qel::testing::FakeBackend;
using Kind = qel::runtime::bridge::Command::Kind;

// Bounds both how long a task command waits for the main thread to move on and how long the main
// thread keeps polling for answers.
constexpr auto kPatience = std::chrono::seconds(10);

// One call's journey: where the command ran and where (and with what) the page was answered.
struct Trace {
  // Set by note_ran from whichever thread runs the command; answered_on and answer are set by the
  // reply callback.
  std::thread::id ran_on;
  std::thread::id answered_on;
  // Stays empty until a reply arrives, so its presence is the answered test used by
  // run_main_thread_until_answered.
  std::optional<Result<json>> answer;
};

class BridgeThreading : public ::testing::Test {
 protected:
  void SetUp() override {
    qel::runtime::CommandTable table;
    // Echoes the call's "n" back, or null when it is absent, so each answer can be matched to its
    // invocation.
    table["on_main"] = {Kind::kSync, [this](App&, const Call& call, const Reply& reply) {
                          note_ran(call);
                          reply(call.args.value("n", json(nullptr)));
                        }};
    // Waits until the main thread has gone on past the invocation: were it run there, the
    // wait would time out and the call fail.
    table["on_runtime"] = {Kind::kTask, [this](App&, const Call& call, const Reply& reply) {
                             note_ran(call);
                             // The promise is fulfilled only after invoke has returned, so a task
                             // run inline inside invoke would block here for the full ten seconds
                             // and then answer with the failure below.
                             if (main_went_on_.wait_for(kPatience) != std::future_status::ready) {
                               reply(qel::runtime::fail("ran on the main thread"));
                               return;
                             }
                             reply(call.args.value("n", json(nullptr)));
                           }};
    auto config = qel::config::make();
    // Grants both commands to the window labelled "main" on the hosted origin; origin_ is read
    // from this same config so the test's calls pass the check.
    config.access_control = {
        {"application", {{"commands", {"on_main", "on_runtime"}}}},
        {"capability",
         {{"windows", {"main"}},
          {"remote", {"https://{hosted_host}"}},
          {"permissions", {"application:allow-on-main", "application:allow-on-runtime"}}}}};
    origin_ = config.origins.hosted_origin();
    qel::runtime::Builder builder;
    // Task commands are handed to the two-thread pool runtime_.
    builder.commands(std::move(table), runtime_);
    app_ = builder.build(std::move(config), std::make_unique<FakeBackend>(backend_)).value();
    qel::runtime::WindowSpec spec;
    spec.config.label = "main";
    window_ = std::make_shared<qel::testing::FakeWindow>(spec, backend_->screen, backend_->journal);
  }

  // The trace is registered under n before invoking, because a pool thread may call note_ran at
  // once and traces_.at would throw for a missing key.
  std::shared_ptr<Trace> invoke(const std::string& operation, int n) {
    auto trace = std::make_shared<Trace>();
    {
      const std::scoped_lock lock(mutex_);
      traces_[n] = trace;
    }
    // The callback holds the trace by shared pointer, so a late answer still has somewhere to
    // land.
    backend_->host->invoke({operation, {{"n", n}}, window_, origin_}, [trace](Result<json> answer) {
      trace->answered_on = std::this_thread::get_id();
      trace->answer = std::move(answer);
    });
    return trace;
  }

  // Runs the main thread's posted work until every trace is answered.
  void run_main_thread_until_answered(const std::vector<std::shared_ptr<Trace>>& traces) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    const auto answered = [&] {
      // An engaged optional counts as answered, whether it holds a value or an error.
      return std::all_of(traces.begin(), traces.end(), [](const auto& t) { return t->answer; });
    };
    while (!answered() && std::chrono::steady_clock::now() < deadline) {
      // Answers from task commands are posted back to the main thread, so they are delivered only
      // inside run_posted; the short sleep keeps the loop from spinning.
      backend_->run_posted();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  void note_ran(const Call& call) {
    const std::scoped_lock lock(mutex_);
    traces_.at(call.args.at("n").get<int>())->ran_on = std::this_thread::get_id();
  }

  // Eight calls on two workers means tasks queue and run two at a time once released.
  qel::runtime::async::ThreadPool runtime_{2};
  std::shared_ptr<FakeBackend::Shared> backend_ = std::make_shared<FakeBackend::Shared>();
  std::promise<void> main_went_on_promise_;
  // Shared so that every task thread can wait on the same single release at the same time.
  std::shared_future<void> main_went_on_ = main_went_on_promise_.get_future().share();
  std::mutex mutex_;
  std::map<int, std::shared_ptr<Trace>> traces_;
  std::string origin_;
  std::shared_ptr<qel::testing::FakeWindow> window_;
  // Members are destroyed in reverse order, so the app goes before the window, the backend state
  // and, last of all, the pool it was given.
  qel::runtime::AppHandle app_;
};

TEST_F(BridgeThreading, SyncCommandsRunAndAnswerOnTheMainThreadBeforeTheInvocationReturns) {
  const auto main = std::this_thread::get_id();
  const auto trace = invoke("on_main", 1);
  // Present straight after invoke returns, so the reply happened inside the invocation.
  ASSERT_TRUE(trace->answer.has_value());
  EXPECT_EQ(trace->answer->value(), json(1));
  EXPECT_EQ(trace->ran_on, main);
  EXPECT_EQ(trace->answered_on, main);
}

TEST_F(BridgeThreading, TaskCommandsNeverRunOnTheMainThreadAndAnswerThere) {
  const auto main = std::this_thread::get_id();
  std::vector<std::shared_ptr<Trace>> traces;
  traces.reserve(8);
  for (int n = 0; n < 8; ++n) {
    traces.push_back(invoke("on_runtime", n));
  }
  // Nothing is answered while the main thread has not taken its posted work.
  for (const auto& trace : traces) {
    // No answer can exist yet: every task is blocked on main_went_on_ and run_posted has not been
    // called.
    EXPECT_FALSE(trace->answer.has_value());
  }
  main_went_on_promise_.set_value();
  run_main_thread_until_answered(traces);
  for (int n = 0; n < 8; ++n) {
    const auto& trace = *traces[static_cast<std::size_t>(n)];
    ASSERT_TRUE(trace.answer.has_value()) << n;
    // On failure this prints the command's error, such as "ran on the main thread".
    ASSERT_TRUE(trace.answer->has_value()) << trace.answer->error();
    EXPECT_EQ(trace.answer->value(), json(n));
    EXPECT_NE(trace.ran_on, main);
    EXPECT_EQ(trace.answered_on, main);
  }
}

}  // namespace
