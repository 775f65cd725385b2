// The WebView2 backend's event loop and engine start, under Wine over the stand-in engine.
// Prints each failed case and "N passed, M failed".
#include <string>
#include <thread>
#include <vector>

#include "runtime/webview2/environment.hpp"
#include "runtime/webview2/event_loop.hpp"
#include "runtime/windows/text.hpp"
#include "tests/windows/webview2/checks.hpp"

namespace {

using namespace qel::runtime::webview2;
using namespace qel::test;

// Tasks wait for the loop, run on the main thread in the order posted, from any thread, and
// exit() ends the loop from any thread.
void tasks_and_exit() {
  // A task posted before start() waits in the queue; the expected order below shows such tasks run
  // only after on_ready.
  EventLoop loop;
  std::vector<std::string> ran;
  loop.post([&] { ran.push_back("posted before start"); });
  expect(loop.start().has_value(), "the loop starts");
  loop.post([&] { ran.push_back("posted before run"); });
  // Running the thread's pending messages here does not run the queued tasks, since run() has not
  // begun.
  pump_once();
  expect(ran.empty(), "tasks wait while the loop is not running");

  const DWORD main_thread = GetCurrentThreadId();
  DWORD task_thread = 0;
  std::thread worker;
  // run() calls on_ready first, then the queued tasks in posting order, and returns once exit() is
  // called; here exit() comes from a detached thread started inside the worker's task, so it is
  // called off the main thread.
  loop.run([&] {
    ran.push_back("on_ready");
    worker = std::thread([&] {
      loop.post([&] {
        task_thread = GetCurrentThreadId();
        ran.push_back("posted by a worker");
        std::thread([&] { loop.exit(); }).detach();
      });
    });
  });
  // worker is still joinable after run() returns and has to be joined before it is destroyed.
  worker.join();
  expect_equal(ran,
               std::vector<std::string>{"on_ready", "posted before start", "posted before run",
                                        "posted by a worker"},
               "what ran, in order");
  expect(task_thread == main_thread, "a worker's task runs on the main thread");

  EventLoop ended;
  expect(ended.start().has_value(), "a second loop starts");
  // exit() before run() makes run() return without ever calling on_ready.
  ended.exit();
  bool ready = false;
  ended.run([&] { ready = true; });
  expect(!ready, "a loop asked to end before it runs does not run");
}

void starting_the_engine() {
  EventLoop loop;
  // The result is discarded; the posted task only checks that tasks stay queued while the engine
  // starts.
  static_cast<void>(loop.start());
  bool early = false;
  loop.post([&] { early = true; });
  auto folder = engine_data_folder("qel-test");
  expect(folder.has_value() && folder->filename() == "EBWebView" &&
             folder->parent_path().filename() == "qel-test",
         "the engine's data folder is <local app data>\\qel-test\\EBWebView");
  const auto environment =
      create_environment({*folder, "--autoplay-policy=no-user-gesture-required", "", false});
  expect(environment.has_value(),
         "the engine starts" + (environment ? std::string() : ": " + environment.error()));
  expect(!early, "tasks still wait while the engine starts");
  const json state = command({{"op", "state"}});
  const json& started = state["environments"].back();
  expect_equal(started["user_data_folder"], folder->string(), "the folder handed to the engine");
  expect_equal(started["arguments"], "--autoplay-policy=no-user-gesture-required",
               "the engine arguments handed over");

  for (const auto* variable :
       {L"QEL_STAND_IN_ENVIRONMENT_ERROR", L"QEL_STAND_IN_ENVIRONMENT_LATE_ERROR"}) {
    // With either variable set, creation is expected to fail with this code in parentheses at the
    // end of the text; the variable is cleared right after so it affects only this one creation.
    SetEnvironmentVariableW(variable, L"0x80070002");
    const auto missing = create_environment({*folder, "", "", false});
    SetEnvironmentVariableW(variable, nullptr);
    expect(!missing && missing.error().starts_with("cannot start the WebView2 engine: ") &&
               missing.error().ends_with(" (0x80070002)"),
           "a missing runtime is the engine's reason: " +
               (missing ? std::string("started") : missing.error()));
  }
}

}  // namespace

int main() {
  // COM is set up as a single-threaded apartment on the main thread before any loop or engine is
  // made.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  tasks_and_exit();
  starting_the_engine();
  return summary();
}
