// The backend's event loop on the main thread, with tasks posted from any thread: they are
// queued and a message to a message-only window of the loop's own runs them, so they run
// while no window is open too.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

#include "runtime/base/result.hpp"
#include "runtime/webview2/sdk.hpp"

namespace qel::runtime::webview2 {

class EventLoop {
 public:
  EventLoop() = default;
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;
  ~EventLoop();

  // Makes the loop's window on the calling thread, which becomes the main thread.
  Result<> start();
  bool on_main_thread() const { return GetCurrentThreadId() == thread_; }
  // Runs on_ready, then messages and tasks until exit(). Tasks posted earlier wait for it.
  void run(const std::function<void()>& on_ready);
  // Ends run() on the main thread; callable from any thread, also before run().
  void exit();
  // Runs the task on the main thread once the loop runs; callable from any thread.
  void post(std::function<void()> task);

 private:
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l);
  void run_tasks();
  void wake();

  DWORD thread_ = 0;
  HWND window_ = nullptr;
  bool running_ = false;
  bool exit_requested_ = false;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace qel::runtime::webview2
