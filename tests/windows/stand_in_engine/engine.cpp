/*
 * Holds the process-wide engine. It keeps a message-only task window bound to one thread, a
 * mutex-guarded queue of tasks that any thread may post into, and id-keyed maps of webviews,
 * frames and downloads that commands look up. post appends a task and posts one message, and the
 * window procedure then drains the whole queue.
 */
#include "tests/windows/stand_in_engine/engine.hpp"

#include "tests/windows/stand_in_engine/download.hpp"
#include "tests/windows/stand_in_engine/failures.hpp"
#include "tests/windows/stand_in_engine/unimplemented.hpp"
#include "tests/windows/stand_in_engine/webview.hpp"

namespace qel::stand_in {
namespace {

constexpr UINT kRunTasks = WM_APP + 1;
constexpr wchar_t kTaskWindowClass[] = L"qel stand-in engine tasks";

}  // namespace

Engine& Engine::get() {
  static Engine* engine = new Engine();  // lives as long as the process
  return *engine;
}

bool Engine::bind_to_this_thread() {
  // A repeat call answers true only on the thread that made the window; any other thread gets
  // false and no second window.
  if (task_window_ != nullptr) {
    return thread_ == GetCurrentThreadId();
  }
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &Engine::window_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = kTaskWindowClass;
  RegisterClassExW(&window_class);
  task_window_ = CreateWindowExW(0, kTaskWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 window_class.hInstance, nullptr);
  thread_ = GetCurrentThreadId();
  return task_window_ != nullptr;
}

bool Engine::on_engine_thread() const {
  return thread_ == GetCurrentThreadId();
}

void Engine::post(std::function<void()> task) {
  {
    const std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  // The message is posted after the lock is released. One message can run several queued tasks, so
  // a later message may find the queue already empty.
  PostMessageW(task_window_, kRunTasks, 0, 0);
}

LRESULT CALLBACK Engine::window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == kRunTasks) {
    get().run_tasks();
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

void Engine::run_tasks() {
  for (;;) {
    std::function<void()> task;
    {
      const std::lock_guard lock(mutex_);
      // Each task is taken out under the lock but run without it, so a task can post further tasks
      // without deadlocking, and they run in this same drain.
      if (tasks_.empty()) {
        return;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

int Engine::add_view(const ComPtr<WebView>& view) {
  // Ids start at 1 and follow the map's size. Nothing here erases entries, so ids stay unique and
  // id 0, the default in command requests, never matches.
  const int id = static_cast<int>(views_.size()) + 1;
  views_[id] = view;
  return id;
}

WebView* Engine::view(int id) const {
  const auto found = views_.find(id);
  return found == views_.end() ? nullptr : found->second.get();
}

int Engine::add_frame(const ComPtr<Frame>& frame) {
  const int id = static_cast<int>(frames_.size()) + 1;
  frames_[id] = frame;
  return id;
}

Frame* Engine::frame(int id) const {
  const auto found = frames_.find(id);
  return found == frames_.end() ? nullptr : found->second.get();
}

int Engine::add_download(const ComPtr<DownloadOperation>& download) {
  const int id = static_cast<int>(downloads_.size()) + 1;
  downloads_[id] = download;
  return id;
}

DownloadOperation* Engine::download(int id) const {
  const auto found = downloads_.find(id);
  return found == downloads_.end() ? nullptr : found->second.get();
}

json Engine::state() const {
  json views = json::array();
  for (const auto& [id, view] : views_) {
    views.push_back(view->state());
  }
  return {{"environments", environments_},
          {"webviews", views},
          {"unimplemented", unimplemented_calls()},
          {"failures", failure_state()}};
}

}  // namespace qel::stand_in
