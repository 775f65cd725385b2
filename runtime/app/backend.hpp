// What a platform backend provides to the runtime. Backends turn engine signals into calls
// of the BackendHost and carry out the runtime's requests; they decide no policy.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/app/config.hpp"
#include "runtime/app/native_ui.hpp"
#include "runtime/app/window.hpp"
#include "runtime/base/result.hpp"
#include "runtime/bridge/bridge.hpp"
#include "runtime/downloads/downloads.hpp"
#include "runtime/web/assets.hpp"

namespace qel::runtime {

// A main-frame load: started (also when a redirect moves it to a new address), committed (the
// new document has replaced the window's previous one; a load that is stopped, or answered
// without a document, never gets here) or finished. A started load that turned into a
// download ends as kDownloaded: the window keeps the document it had.
enum class PageLoadEvent { kStarted, kCommitted, kFinished, kDownloaded };

// The runtime side that a backend reports to; every call arrives on the main thread.
class BackendHost {
 public:
  virtual ~BackendHost() = default;
  virtual bool decide_navigation(const Window& window, std::string_view url) = 0;
  virtual void page_load(const Window& window, std::string_view url, PageLoadEvent event) = 0;
  virtual void window_event(Window& window, WindowEvent event) = 0;
  virtual void window_destroyed(const Window& window) = 0;
  virtual std::optional<ServedAsset> serve_asset(std::string_view request_path) = 0;
  // A page invoked an operation over the bridge; the reply may come later, on this thread, and
  // comes only while the calling document is the window's current one (see
  // bridge/page_channels.hpp). A committed navigation is reported by page_load(kCommitted),
  // a renderer's death by window_event(kRendererGone) and the window's end by
  // window_destroyed(): each ends the window's document.
  virtual void invoke(bridge::Call call, bridge::Reply reply) = 0;
  // The application's downloads, which decide and receive every download the engine starts;
  // nullptr when there are none (the backend then lets no download happen).
  virtual downloads::Downloads* downloads() { return nullptr; }
};

class Backend {
 public:
  Backend() = default;
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;
  virtual ~Backend() = default;

  // Called once, after the application's components and before any window exists. Tasks
  // and events posted before it run once the event loop runs.
  virtual Result<> initialize(const Config& config, BackendHost& host) = 0;
  virtual Result<std::shared_ptr<Window>> create_window(const WindowSpec& spec) = 0;
  // Runs the event loop: on_ready first, then events until exit() is called.
  virtual void run(std::function<void()> on_ready) = 0;
  virtual void exit() = 0;
  // Runs the task on the main thread; callable from any thread.
  virtual void post(std::function<void()> task) = 0;
  // The desktop's pictures, menus and notification area; nullptr when the backend has none.
  virtual NativeUi* native_ui() { return nullptr; }
};

}  // namespace qel::runtime
