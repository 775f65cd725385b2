// The application: components registered in order, managed state, events, hooks and the
// windows of one process. Built by Builder, run by its backend's event loop.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "runtime/app/backend.hpp"
#include "runtime/app/config.hpp"
#include "runtime/app/window.hpp"
#include "runtime/async/executor.hpp"
#include "runtime/base/component.hpp"
#include "runtime/base/events.hpp"
#include "runtime/base/result.hpp"
#include "runtime/bridge/bridge.hpp"
#include "runtime/bridge/host.hpp"

namespace qel::runtime {

class App;

// A command of the application, run with the application: a sync command on the main thread,
// a task command on `runtime`, or on the async runtime given to the builder when that is null
// (see bridge::Command).
struct Command {
  bridge::Command::Kind kind = bridge::Command::Kind::kSync;
  std::function<void(App&, const bridge::Call&, bridge::Reply)> run;
  async::Executor* runtime = nullptr;
};

using CommandTable = std::map<std::string, Command, std::less<>>;

// Hooks of an extension; each is optional. The navigation hook is asked before every
// navigation of every webview (every frame: the engine cannot tell frames apart at that point)
// and answers true to allow. The page-load hook hears of main-frame loads only.
using NavigationHook = std::function<bool(App&, const Window&, std::string_view url)>;
using PageLoadHook = std::function<void(App&, const Window&, std::string_view url, PageLoadEvent)>;
using WindowEventHandler = std::function<void(App&, Window&, WindowEvent)>;
using SetupHook = std::function<Result<>(App&)>;

struct Extension {
  std::string name;
  NavigationHook on_navigation;
  PageLoadHook on_page_load;
};

// One registration, as the builder records it (kind and name), so the order can be checked.
struct Registration {
  std::string kind;  // "component", "extension", "state", "commands", "window-events", "setup"
  std::string name;
  friend bool operator==(const Registration&, const Registration&) = default;
};

class App final : public BackendHost,
                  public bridge::Host,
                  public std::enable_shared_from_this<App> {
 public:
  ~App() override;

  const Config& config() const override { return config_; }

  // The first registered component of the given type, or nullptr.
  template <class T>
  T* component() const {
    for (const auto& c : components_) {
      if (auto* typed = dynamic_cast<T*>(c.get())) {
        return typed;
      }
    }
    return nullptr;
  }
  EventBus& events() { return events_; }
  // Emits a named event with a JSON payload to the native listeners and to every page.
  // Callable from any thread; pages receive it on the main thread.
  void emit(std::string_view name, const std::string& payload_json) override;
  // Emits an event to one window's pages only (when they listen).
  void emit_to(std::string_view window_label, std::string_view name,
               const std::string& payload_json) override;
  void emit_to_document(std::string_view window_label, std::uint64_t document,
                        std::string_view name, const std::string& payload_json) override;
  // Labels of the open windows.
  std::vector<std::string> window_labels() const override;
  // The first registered opener component, or nullptr.
  Opener* opener() const override;
  NativeUi* native_ui() const override { return backend_->native_ui(); }
  // The command bridge; nullptr until the application is built with one.
  bridge::Bridge* bridge() const { return bridge_.get(); }

  // Managed state, registered at build and shared for the life of the process.
  template <class T>
  std::shared_ptr<T> state() const {
    const auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

  // Windows. Lookup is safe from any thread; creation happens on the main thread.
  std::shared_ptr<Window> window(std::string_view label) const;
  Result<std::shared_ptr<Window>> create_window(WindowSpec spec);
  Result<std::shared_ptr<Window>> create_window_from_config(const WindowConfig& entry,
                                                            NewWindowHook new_window_hook);

  // Runs the task on the main thread (from the main thread too, after the current event).
  void post(std::function<void()> task) override { backend_->post(std::move(task)); }
  // Ends the event loop; run() then returns.
  void exit() { backend_->exit(); }

  // Runs the event loop: the setup hook first, then events until the last window closes.
  // Returns the setup hook's error if it fails (the loop is then left at once).
  Result<> run();

  // BackendHost
  bool decide_navigation(const Window& window, std::string_view url) override;
  void page_load(const Window& window, std::string_view url, PageLoadEvent event) override;
  void window_event(Window& window, WindowEvent event) override;
  void window_destroyed(const Window& window) override;
  std::optional<ServedAsset> serve_asset(std::string_view request_path) override;
  void invoke(bridge::Call call, bridge::Reply reply) override;
  downloads::Downloads* downloads() override { return downloads_.get(); }

 private:
  friend class Builder;
  App(Config config, std::unique_ptr<Backend> backend);
  // Runs `deliver` with the page channels on the main thread, after the current event.
  void on_pages(std::function<void(bridge::PageChannels&)> deliver);

  Config config_;
  std::unique_ptr<Backend> backend_;
  EventBus events_;
  std::vector<std::unique_ptr<Component>> components_;
  std::vector<Extension> extensions_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
  std::vector<WindowEventHandler> window_event_handlers_;
  SetupHook setup_;
  std::unique_ptr<bridge::Bridge> bridge_;
  std::unique_ptr<downloads::Downloads> downloads_;

  mutable std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows_;
};

using AppHandle = std::shared_ptr<App>;

class Builder {
 public:
  Builder& component(std::unique_ptr<Component> component);
  Builder& extension(Extension extension);
  template <class T>
  Builder& manage(std::shared_ptr<T> state, std::string name) {
    registrations_.push_back({"state", std::move(name)});
    states_.emplace_back(std::type_index(typeid(T)), std::move(state));
    return *this;
  }
  // The application's command table, served by the bridge behind the access control; task
  // commands run on `runtime`, which must outlive the application.
  Builder& commands(CommandTable table, async::Executor& runtime);
  Builder& on_window_event(WindowEventHandler handler);
  Builder& setup(SetupHook hook);

  const std::vector<Registration>& registrations() const { return registrations_; }

  // Builds the application: initialises the components in registration order, then the
  // backend (so that a component may end the process before any window-system or engine
  // work). Fails with the first error.
  Result<AppHandle> build(Config config, std::unique_ptr<Backend> backend);

 private:
  std::vector<Registration> registrations_;
  std::vector<std::unique_ptr<Component>> components_;
  std::vector<Extension> extensions_;
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> states_;
  std::vector<WindowEventHandler> window_event_handlers_;
  SetupHook setup_;
  CommandTable commands_;
  async::Executor* runtime_ = nullptr;
};

}  // namespace qel::runtime
