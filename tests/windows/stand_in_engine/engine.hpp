// The stand-in engine's state for one process: the environments created, the webviews with
// what the backend did to them, and the task queue of the thread that created the first
// environment (every event is raised there, as the real engine does).
#pragma once

#include <nlohmann/json.hpp>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "runtime/webview2/com_ptr.hpp"

namespace qel::stand_in {

using nlohmann::json;
using runtime::webview2::ComPtr;

class WebView;
class Frame;
class DownloadOperation;

using Reply = std::function<void(json)>;

class Engine {
 public:
  static Engine& get();

  // Makes the task window on the calling thread, once; false when another thread has it.
  bool bind_to_this_thread();
  bool on_engine_thread() const;
  // Runs the task on the engine's thread, after the current event; callable from any thread.
  void post(std::function<void()> task);

  void record_environment(json options) { environments_.push_back(std::move(options)); }
  int add_view(const ComPtr<WebView>& view);
  WebView* view(int id) const;
  int add_frame(const ComPtr<Frame>& frame);
  Frame* frame(int id) const;
  int add_download(const ComPtr<DownloadOperation>& download);
  DownloadOperation* download(int id) const;

  // A test's request (control.cpp); the reply may come later, from the event loop.
  void command(const json& request, const Reply& reply);
  json state() const;

 private:
  Engine() = default;
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l);
  void run_tasks();

  DWORD thread_ = 0;
  HWND task_window_ = nullptr;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  json environments_ = json::array();
  std::map<int, ComPtr<WebView>> views_;
  std::map<int, ComPtr<Frame>> frames_;
  std::map<int, ComPtr<DownloadOperation>> downloads_;
};

}  // namespace qel::stand_in
