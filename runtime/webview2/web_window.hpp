// A top-level window holding one WebView2 controller and its webview. The engine makes the
// controller asynchronously: until it is there, the window exists and answers every window
// operation, and what needs the webview (the first address, a page's new-window request that
// this window answers) waits for it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "runtime/app/backend.hpp"
#include "runtime/app/window.hpp"
#include "runtime/downloads/rule.hpp"
#include "runtime/webview2/com_ptr.hpp"
#include "runtime/webview2/event_registration.hpp"
#include "runtime/webview2/native_window.hpp"
#include "runtime/webview2/sdk.hpp"

namespace qel::runtime::webview2 {

// What every window shares with the backend.
struct WindowContext {
  BackendHost* host = nullptr;
  ComPtr<ICoreWebView2Environment> environment;
  std::string asset_host;
  // The page scripts, run at the creation of every document.
  std::wstring page_script;
  // Runs a task on the main thread; callable from any thread.
  std::function<void(std::function<void()>)> post;
  // The thread of the event loop, where every window and engine call is made.
  DWORD main_thread = 0;
  // The engine's browser process has ended: the environment and every window's webview must
  // be made anew. Windows report it each; the backend restarts the engine once.
  std::function<void()> engine_lost;
};

class WebView2Window final : public Window,
                             public NativeWindow::Listener,
                             public std::enable_shared_from_this<WebView2Window> {
 public:
  explicit WebView2Window(std::shared_ptr<const WindowContext> context);
  ~WebView2Window() override;

  // Makes the window (hidden unless the entry says visible) and asks the engine for its
  // controller.
  Result<> build(const WindowSpec& spec);

  // Delivers an event's text to the window's top document, while that document is not
  // sandboxed and has the listener's origin.
  void deliver_to_page(const std::string& text, const std::string& origin) override;

  // web_window_recovery.cpp: the engine was started anew after its browser process ended;
  // the window asks it for a new webview and reports that its page is gone.
  void engine_restarted();

  const std::string& label() const override { return label_; }
  Result<> set_decorations(bool decorated) override;
  Result<bool> is_decorated() const override;
  Result<std::optional<Monitor>> current_monitor() const override;
  Result<std::optional<Monitor>> primary_monitor() const override;
  Result<> set_inner_size(LogicalSize size) override;
  Result<LogicalSize> inner_size() const override;
  Result<> set_position(LogicalPosition position) override;
  Result<> center() override;
  Result<> show() override;
  Result<bool> is_visible() const override;
  Result<> close() override;
  Result<> navigate(std::string url) override;
  std::string url() const override;
  Result<WindowState> state() const override;
  Result<> minimize() override;
  Result<> toggle_maximize() override;
  Result<> set_fullscreen(bool fullscreen) override;
  Result<> start_dragging() override;
  Result<> start_resize_dragging(ResizeDirection direction) override;
  Result<PhysicalPosition> cursor_position() const override;
  Result<> print() override;
  Result<> popup_menu(const MenuModel& menu, std::optional<LogicalPosition> at,
                      MenuChosen chosen) override;

  // NativeWindow::Listener
  void on_client_resized(const RECT& client) override;
  void on_moved() override;
  void on_activation(bool active) override;
  void on_close_requested() override;
  void on_destroyed() override;

 private:
  using Ready = std::function<void(WebView2Window&)>;

  Result<> alive() const;
  // Runs the task once the webview is ready (at once when it is), or once it has failed, in
  // which case the webview stays null.
  void when_ready(Ready task);
  void controller_created(HRESULT result, ICoreWebView2Controller* controller);
  Result<> attach(ICoreWebView2Controller* controller);
  void ready();
  Result<> subscribe_events();
  void navigation_starting(ICoreWebView2NavigationStartingEventArgs& args);
  void new_window_requested(const ComPtr<ICoreWebView2NewWindowRequestedEventArgs>& args);
  void resource_requested(ICoreWebView2WebResourceRequestedEventArgs& args);
  void response_received(ICoreWebView2WebResourceResponseReceivedEventArgs& args);
  void content_loading(ICoreWebView2ContentLoadingEventArgs& args);
  void message_received(ICoreWebView2WebMessageReceivedEventArgs& args);
  void frame_created(ICoreWebView2FrameCreatedEventArgs& args);
  // web_window_downloads.cpp
  Result<> subscribe_downloads();
  void download_starting(ICoreWebView2DownloadStartingEventArgs& args);
  // web_window_recovery.cpp
  Result<> request_controller();
  Result<> subscribe_process_failed();
  void process_failed(ICoreWebView2ProcessFailedEventArgs& args);
  // Forgets the webview whose engine processes have gone.
  void drop_webview();
  // The webview will not come: what waits for it runs now, without it, so that every
  // new-window request this window answers is completed.
  void give_up_waiting();

  std::shared_ptr<const WindowContext> context_;
  std::string label_;
  WindowConfig config_;
  std::string initial_url_;
  bool related_ = false;
  NativeWindow native_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> webview_;
  std::vector<EventRegistration> registrations_;
  // Each iframe's own handlers, until the frame goes.
  std::map<ICoreWebView2Frame*, std::vector<EventRegistration>> frames_;
  NewWindowHook new_window_hook_;
  std::function<void(Window&, const WindowFeatures&)> on_features_;
  bool webview_ready_ = false;
  bool webview_failed_ = false;
  // The webview was made anew after the engine's browser process ended: the runtime decides
  // what it loads.
  bool remade_ = false;
  // The address of the window's document when its webview went, for url() meanwhile.
  std::string last_address_;
  std::vector<Ready> waiting_;
  // A top-level navigation allowed, from its start until it completes.
  struct Navigation {
    // Its address; a redirect changes it.
    std::string uri;
    // Whether the response for that address sandboxes its document into an opaque origin.
    bool sandboxed = false;
    // Whether its document is the window's current one.
    bool committed = false;
    // Whether the engine made it a download: it ends without a document.
    bool downloaded = false;
  };
  // By the engine's navigation id.
  std::map<std::uint64_t, Navigation> navigations_;
  // The engine's id of the navigation that made the current document.
  std::uint64_t document_navigation_ = 0;
  // Whether the current document has an opaque origin, as the engine's responses show; such a
  // document gets no bridge whatever origin it claims.
  bool document_sandboxed_ = false;
  // A window a sandboxed document opened stays sandboxed: the engine does not tell whether
  // the sandbox let its pop-ups escape.
  bool opened_sandboxed_ = false;
  // What the navigations of the top document and its iframes told of the downloads they may
  // start.
  downloads::SourceFacts download_facts_;
  // Each running download's handlers, by the application's id of the download.
  std::map<std::uint64_t, std::vector<EventRegistration>> download_handlers_;
  bool destroyed_ = false;
};

}  // namespace qel::runtime::webview2
