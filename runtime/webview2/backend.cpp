/*
 * Implements the Backend over WebView2. initialize starts COM on the calling thread, then the
 * event loop, then the shared engine environment, and gathers into one WindowContext what each
 * window needs. create_window builds windows from that context and keeps only weak references, so
 * the backend never keeps a closed window alive. When the browser process ends, the windows report
 * it through the context's engine_lost, and one restart runs later from the event loop.
 */
#include "runtime/webview2/backend.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "runtime/webview2/engine_restart.hpp"
#include "runtime/webview2/environment.hpp"
#include "runtime/webview2/event_loop.hpp"
#include "runtime/webview2/languages.hpp"
#include "runtime/webview2/native_ui.hpp"
#include "runtime/webview2/page_scripts.hpp"
#include "runtime/webview2/web_window.hpp"
#include "runtime/windows/text.hpp"

namespace qel::runtime::webview2 {
namespace {

class WebView2Backend final : public Backend {
 public:
  ~WebView2Backend() override {
    windows_.clear();
    // CoUninitialize runs only to balance a CoInitializeEx that succeeded, including S_FALSE for a
    // thread already in the apartment.
    if (com_started_) {
      CoUninitialize();
    }
  }

  Result<> initialize(const Config& config, BackendHost& host) override {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(com)) {
      return fail(windows::error_text("cannot start COM", static_cast<unsigned long>(com)));
    }
    com_started_ = true;
    if (auto started = loop_.start(); !started) {
      return started;
    }
    auto folder = engine_data_folder(config.identifier);
    if (!folder) {
      return fail(folder.error());
    }
    // Only the most preferred language reaches the engine. An empty list gives an empty string,
    // which leaves the choice to the system.
    const auto languages = preferred_languages();
    // Extensions are enabled for the whole environment if any configured window asks for them,
    // because every window shares that one environment.
    engine_request_ = {
        *folder,
        config.engine.arguments,
        languages.empty() ? std::string() : languages.front(),
        std::any_of(config.windows.begin(), config.windows.end(),
                    [](const WindowConfig& entry) { return entry.browser_extensions; }),
    };
    auto environment = create_environment(engine_request_);
    if (!environment) {
      return fail(environment.error());
    }
    auto script = windows::to_wide(page_scripts::kPageScript);
    if (!script) {
      return fail("the page scripts are not UTF-8");
    }
    auto context = std::make_shared<WindowContext>();
    context->host = &host;
    context->environment = std::move(*environment);
    context->asset_host = config.origins.asset_host;
    context->page_script = std::move(*script);
    // The post and engine_lost closures capture this, so the context must not be used after the
    // backend is destroyed.
    context->post = [this](std::function<void()> task) { loop_.post(std::move(task)); };
    // This is the same thread the loop recorded in start, since both run in initialize.
    context->main_thread = GetCurrentThreadId();
    context->engine_lost = [this] { engine_lost(); };
    context_ = std::move(context);
    host_ = &host;
    return {};
  }

  Result<std::shared_ptr<Window>> create_window(const WindowSpec& spec) override {
    auto window = std::make_shared<WebView2Window>(context_);
    if (auto built = window->build(spec); !built) {
      return fail(built.error());
    }
    // Expired entries are pruned on every creation, so the vector grows only with windows that are
    // still alive.
    std::erase_if(windows_, [](const auto& w) { return w.expired(); });
    windows_.push_back(window);
    return window;
  }

  void run(std::function<void()> on_ready) override { loop_.run(on_ready); }

  void exit() override { loop_.exit(); }

  void post(std::function<void()> task) override { loop_.post(std::move(task)); }

  NativeUi* native_ui() override { return &native_ui_; }

 private:
  // Every window reports the end of the browser process; the engine is started anew once,
  // from the event loop.
  void engine_lost() {
    // std::exchange returns the old flag. Every report after the first, up to the posted task, is
    // dropped, so each window reporting the same loss triggers only one restart.
    if (std::exchange(engine_restarting_, true)) {
      return;
    }
    post([this] {
      // The flag is cleared before restarting, so a loss during or after this restart schedules a
      // new one.
      engine_restarting_ = false;
      std::erase_if(windows_, [](const auto& w) { return w.expired(); });
      restart_engine(*context_, engine_request_, windows_);
    });
  }

  BackendHost* host_ = nullptr;
  EventLoop loop_;
  EnvironmentRequest engine_request_;
  bool engine_restarting_ = false;
  std::shared_ptr<WindowContext> context_;
  std::vector<std::weak_ptr<WebView2Window>> windows_;
  bool com_started_ = false;
  Win32NativeUi native_ui_;
};

}  // namespace

std::unique_ptr<Backend> make_backend() {
  return std::make_unique<WebView2Backend>();
}

}  // namespace qel::runtime::webview2
