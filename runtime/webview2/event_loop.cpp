#include "runtime/webview2/event_loop.hpp"

#include "runtime/windows/text.hpp"

namespace qel::runtime::webview2 {
namespace {

constexpr UINT kRunTasks = WM_APP + 1;
constexpr UINT kExit = WM_APP + 2;
constexpr wchar_t kWindowClass[] = L"qel desktop tasks";

}  // namespace

EventLoop::~EventLoop() {
  if (window_ != nullptr) {
    DestroyWindow(window_);
  }
}

Result<> EventLoop::start() {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &EventLoop::window_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = kWindowClass;
  if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return fail(windows::last_error_text("cannot register the event loop's window class"));
  }
  window_ = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            window_class.hInstance, nullptr);
  if (window_ == nullptr) {
    return fail(windows::last_error_text("cannot create the event loop's window"));
  }
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  thread_ = GetCurrentThreadId();
  return {};
}

void EventLoop::run(const std::function<void()>& on_ready) {
  if (exit_requested_) {
    return;
  }
  running_ = true;
  if (on_ready) {
    on_ready();
  }
  wake();
  MSG message;
  while (!exit_requested_ && GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // The loop may end on its flag before it met the quit that exit() posted to wake it: that
  // quit is taken back, or the next modal loop of this thread (a message box) would end at once.
  while (PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != FALSE) {
  }
  running_ = false;
}

void EventLoop::exit() {
  if (on_main_thread()) {
    exit_requested_ = true;
    PostQuitMessage(0);
  } else if (window_ != nullptr) {
    PostMessageW(window_, kExit, 0, 0);
  }
}

void EventLoop::post(std::function<void()> task) {
  {
    const std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake();
}

void EventLoop::wake() {
  if (window_ != nullptr) {
    PostMessageW(window_, kRunTasks, 0, 0);
  }
}

LRESULT CALLBACK EventLoop::window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  // The window keeps its loop in its user data, which the API stores as an integer.
  auto* loop = reinterpret_cast<EventLoop*>(  // NOLINT(performance-no-int-to-ptr)
      GetWindowLongPtrW(window, GWLP_USERDATA));
  if (loop != nullptr && message == kRunTasks) {
    loop->run_tasks();
    return 0;
  }
  if (loop != nullptr && message == kExit) {
    loop->exit();
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

void EventLoop::run_tasks() {
  // Until the loop runs (the engine's start pumps messages), tasks keep waiting.
  while (running_ && !exit_requested_) {
    std::function<void()> task;
    {
      const std::lock_guard lock(mutex_);
      if (tasks_.empty()) {
        return;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace qel::runtime::webview2
