/*
 * Runs a top-level window whose page is a WebView2 webview made asynchronously by the engine.
 * build records the spec, creates the native window and asks for the controller.
 * controller_created either attaches it or reports kFailed and destroys the window. attach
 * configures settings, bounds, events and request filters, then adds the page script. Its
 * completion calls ready, which loads the first address and runs the tasks when_ready queued.
 * Native window events arrive through the Listener methods and go on to the host. Each window
 * operation first checks alive and then defers to native_.
 */
#include "runtime/webview2/web_window.hpp"

#include <utility>

#include "runtime/base/stderr_line.hpp"
#include "runtime/webview2/asset_requests.hpp"
#include "runtime/webview2/callback.hpp"
#include "runtime/webview2/co_task_string.hpp"
#include "runtime/webview2/hresult.hpp"
#include "runtime/windows/text.hpp"

namespace qel::runtime::webview2 {
namespace {

#ifdef NDEBUG
// The devtools setting used when the window's configuration does not set one: off in release
// builds, on otherwise.
constexpr bool kDevtoolsByDefault = false;
#else
constexpr bool kDevtoolsByDefault = true;
#endif

BOOL flag(bool value) {
  return value ? TRUE : FALSE;
}

}  // namespace

WebView2Window::WebView2Window(std::shared_ptr<const WindowContext> context)
    : context_(std::move(context)) {}

// destroyed_ is set first, so an engine callback arriving after this point sees it and closes what
// it brings. give_up_waiting then completes the queued tasks without a webview.
WebView2Window::~WebView2Window() {
  destroyed_ = true;
  give_up_waiting();
  registrations_.clear();
  frames_.clear();
  if (controller_) {
    controller_->Close();
  }
}

Result<> WebView2Window::alive() const {
  // Fails once the object is torn down or the native window is gone, naming the window by its
  // label.
  if (destroyed_ || !native_.alive()) {
    return fail("the window `" + label_ + "` has been closed");
  }
  return {};
}

Result<> WebView2Window::build(const WindowSpec& spec) {
  label_ = spec.config.label;
  config_ = spec.config;
  initial_url_ = spec.url;
  // A window made for a page's request is not navigated by ready; the engine loads it.
  related_ = spec.related != nullptr;
  new_window_hook_ = spec.new_window_hook;
  on_features_ = spec.on_features;
  if (auto created = native_.create(spec.config, *this); !created) {
    return created;
  }
  if (auto requested = request_controller(); !requested) {
    // Without a controller request the window would wait for nothing, so the native window goes
    // too.
    native_.destroy();
    return requested;
  }
  // Maximize, fullscreen and centering come before show, so the window first appears in its final
  // state.
  if (config_.maximized) {
    native_.toggle_maximize();
  }
  if (config_.fullscreen) {
    native_.set_fullscreen(true);
  }
  if (config_.center) {
    (void)native_.center();
  }
  if (config_.visible) {
    native_.show();
  }
  return {};
}

void WebView2Window::controller_created(HRESULT result, ICoreWebView2Controller* controller) {
  // A controller that arrives for a torn-down window is closed at once, and whatever still waits
  // is released.
  if (destroyed_) {
    if (controller != nullptr) {
      controller->Close();
    }
    give_up_waiting();
    return;
  }
  Result<> attached = check(result, "cannot create the webview");
  // A successful HRESULT with no controller is still a failure.
  if (attached && controller == nullptr) {
    attached = fail("cannot create the webview: the engine gave no controller");
  }
  if (attached) {
    attached = attach(controller);
  }
  if (!attached) {
    // A window without its page is of no use: it closes, as if the user had closed it, once
    // the application has heard why.
    write_stderr_line("window `" + label_ + "`: " + attached.error());
    give_up_waiting();
    // The strong reference keeps the object alive through the host's handler and
    // native_.destroy(), even if the host lets go of its own reference meanwhile.
    const auto keep = shared_from_this();
    context_->host->window_event(*this, {WindowEventKind::kFailed, attached.error()});
    native_.destroy();
  }
}

Result<> WebView2Window::attach(ICoreWebView2Controller* controller) {
  controller_ = ComPtr<ICoreWebView2Controller>::retain(controller);
  if (auto got = check(controller_->get_CoreWebView2(webview_.put()), "cannot reach the webview");
      !got) {
    return got;
  }
  ComPtr<ICoreWebView2Settings> settings;
  if (auto got = check(webview_->get_Settings(settings.put()), "cannot reach the settings"); !got) {
    return got;
  }
  settings->put_IsScriptEnabled(flag(!config_.scripts_disabled));
  settings->put_IsWebMessageEnabled(TRUE);
  settings->put_AreDevToolsEnabled(flag(config_.devtools.value_or(kDevtoolsByDefault)));
  settings->put_IsZoomControlEnabled(flag(config_.zoom_hotkeys));
  if (config_.user_agent) {
    // The user agent needs ICoreWebView2Settings2. An engine without it, or an agent that cannot
    // be converted, keeps the default.
    const auto with_agent = settings.query<ICoreWebView2Settings2>();
    const auto agent = windows::to_wide(*config_.user_agent);
    if (with_agent && agent) {
      with_agent->put_UserAgent(agent->c_str());
    }
  }
  RECT client{};
  // The webview fills the client area from the start; on_client_resized keeps it so afterwards.
  GetClientRect(native_.handle(), &client);
  controller_->put_Bounds(client);
  controller_->put_IsVisible(flag(native_.visible()));
  if (auto subscribed = subscribe_events(); !subscribed) {
    return subscribed;
  }
  if (auto subscribed = subscribe_process_failed(); !subscribed) {
    return subscribed;
  }
  // Every request for the asset host reaches the handler, workers' and iframes' too where the
  // engine can tell them.
  const std::wstring filter = asset_filter(context_->asset_host);
  // Engines with ICoreWebView2_22 also filter requests by source kind; older ones get the filter
  // without it.
  if (const auto with_kinds = webview_.query<ICoreWebView2_22>()) {
    with_kinds->AddWebResourceRequestedFilterWithRequestSourceKinds(
        filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL);
  } else {
    webview_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  }
  // The page scripts apply from the next document on: the window is ready once they are in.
  const std::weak_ptr<WebView2Window> weak = weak_from_this();
  // This checks only that the call was accepted; a later failure is handled inside the completion.
  return check(webview_->AddScriptToExecuteOnDocumentCreated(
                   context_->page_script.c_str(),
                   callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
                       [weak](HRESULT result, LPCWSTR /*id*/) {
                         const auto self = weak.lock();
                         if (!self || self->destroyed_) {
                           return S_OK;
                         }
                         // Without the page scripts the page has no bridge, so the window closes
                         // after releasing the waiting tasks.
                         if (FAILED(result)) {
                           write_stderr_line("window `" + self->label_ + "`: " +
                                             hresult_text("cannot add the page scripts", result));
                           self->give_up_waiting();
                           self->native_.destroy();
                           return S_OK;
                         }
                         self->ready();
                         return S_OK;
                       })
                       .get()),
               "cannot add the page scripts");
}

void WebView2Window::ready() {
  webview_ready_ = true;
  // A window made for a page's request is loaded by the engine itself.
  if (!related_ && !remade_) {
    if (auto wide = windows::to_wide(initial_url_)) {
      webview_->Navigate(wide->c_str());
    }
  }
  // Taking the list empties waiting_ before any task runs; a task that calls when_ready now runs
  // at once because webview_ready_ is set. Tasks run in the order they were queued.
  for (auto& task : std::exchange(waiting_, {})) {
    task(*this);
  }
}

void WebView2Window::when_ready(Ready task) {
  // After a failure the task still runs, at once, with webview_ null, so it has to check for that
  // itself.
  if (webview_ready_ || webview_failed_) {
    task(*this);
  } else {
    waiting_.push_back(std::move(task));
  }
}

// --- the window system ----------------------------------------------------------------------

void WebView2Window::on_client_resized(const RECT& client) {
  // Before attach there is no controller; attach then takes its bounds from the client area.
  if (controller_) {
    controller_->put_Bounds(client);
  }
  const auto keep = shared_from_this();
  context_->host->window_event(*this, {WindowEventKind::kResized});
}

void WebView2Window::on_moved() {
  if (controller_) {
    // Lets the engine place its own pop-ups, such as drop-down lists, at the window's new screen
    // position.
    controller_->NotifyParentWindowPositionChanged();
  }
  const auto keep = shared_from_this();
  context_->host->window_event(*this, {WindowEventKind::kMoved});
}

void WebView2Window::on_activation(bool active) {
  if (active && controller_) {
    // The keyboard goes to the page, where the user works.
    controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }
  const auto keep = shared_from_this();
  context_->host->window_event(*this,
                               {active ? WindowEventKind::kFocused : WindowEventKind::kUnfocused});
}

void WebView2Window::on_close_requested() {
  // The host hears of the request, but the window is then destroyed regardless.
  const auto keep = shared_from_this();
  context_->host->window_event(*this, {WindowEventKind::kCloseRequested});
  native_.destroy();
}

// The same teardown as the destructor, but here the webview and controller are also released.
// kDestroyed and window_destroyed are reported last, while keep holds the object.
void WebView2Window::on_destroyed() {
  const auto keep = shared_from_this();
  destroyed_ = true;
  give_up_waiting();
  registrations_.clear();
  frames_.clear();
  if (controller_) {
    controller_->Close();
  }
  webview_.reset();
  controller_.reset();
  context_->host->window_event(*this, {WindowEventKind::kDestroyed});
  context_->host->window_destroyed(*this);
}

// --- the runtime's window operations ------------------------------------------------------

Result<> WebView2Window::set_decorations(bool decorated) {
  if (auto ok = alive(); !ok) {
    return ok;
  }
  native_.set_decorated(decorated);
  return {};
}

Result<bool> WebView2Window::is_decorated() const {
  if (auto ok = alive(); !ok) {
    return fail(ok.error());
  }
  return native_.decorated();
}

Result<std::optional<Monitor>> WebView2Window::current_monitor() const {
  if (auto ok = alive(); !ok) {
    return fail(ok.error());
  }
  return native_.current_monitor();
}

Result<std::optional<Monitor>> WebView2Window::primary_monitor() const {
  if (auto ok = alive(); !ok) {
    return fail(ok.error());
  }
  return NativeWindow::primary_monitor();
}

Result<> WebView2Window::set_inner_size(LogicalSize size) {
  if (auto ok = alive(); !ok) {
    return ok;
  }
  return native_.set_inner_size(size);
}

Result<LogicalSize> WebView2Window::inner_size() const {
  if (auto ok = alive(); !ok) {
    return fail(ok.error());
  }
  return native_.inner_size();
}

Result<> WebView2Window::set_position(LogicalPosition position) {
  if (auto ok = alive(); !ok) {
    return ok;
  }
  native_.set_position(position);
  return {};
}

Result<> WebView2Window::center() {
  if (auto ok = alive(); !ok) {
    return ok;
  }
  return native_.center();
}

Result<> WebView2Window::show() {
  if (auto ok = alive(); !ok) {
    return ok;
  }
  native_.show();
  // The webview's visibility follows the window's; before attach, attach copies it from native_.
  if (controller_) {
    controller_->put_IsVisible(TRUE);
  }
  return {};
}

Result<bool> WebView2Window::is_visible() const {
  if (auto ok = alive(); !ok) {
    return fail(ok.error());
  }
  return native_.visible();
}

Result<> WebView2Window::close() {
  if (auto ok = alive(); !ok) {
    return ok;
  }
  native_.request_close();
  return {};
}

Result<> WebView2Window::navigate(std::string url) {
  // Off the main thread the navigation is posted and success is returned at once, before alive is
  // checked; an error later is dropped.
  if (GetCurrentThreadId() != context_->main_thread) {
    // Carried out on the main thread; the window may be gone by then.
    context_->post([weak = weak_from_this(), url = std::move(url)]() mutable {
      if (const auto self = weak.lock()) {
        (void)self->navigate(std::move(url));
      }
    });
    return {};
  }
  if (auto ok = alive(); !ok) {
    return ok;
  }
  // Queued until the webview is ready. The task checks webview_ again because after a failure it
  // runs without one.
  when_ready([url = std::move(url)](WebView2Window& window) {
    const auto wide = windows::to_wide(url);
    if (window.webview_ && !window.destroyed_ && wide) {
      window.webview_->Navigate(wide->c_str());
    }
  });
  return {};
}

std::string WebView2Window::url() const {
  // With no webview, for example after the engine's process was lost, the address remembered then
  // is returned. A failed read gives an empty string.
  if (!webview_) {
    return last_address_;
  }
  return read_string(*webview_.get(), &ICoreWebView2::get_Source, "the address")
      .value_or(std::string());
}

Result<WindowState> WebView2Window::state() const {
  if (auto ok = alive(); !ok) {
    return fail(ok.error());
  }
  return native_.state();
}

Result<> WebView2Window::minimize() {
  if (auto ok = alive(); !ok) {
    return ok;
  }
  native_.minimize();
  return {};
}

Result<> WebView2Window::toggle_maximize() {
  if (auto ok = alive(); !ok) {
    return ok;
  }
  native_.toggle_maximize();
  return {};
}

Result<> WebView2Window::set_fullscreen(bool fullscreen) {
  if (auto ok = alive(); !ok) {
    return ok;
  }
  native_.set_fullscreen(fullscreen);
  return {};
}

Result<> WebView2Window::start_dragging() {
  if (auto ok = alive(); !ok) {
    return ok;
  }
  return native_.start_dragging();
}

Result<> WebView2Window::start_resize_dragging(ResizeDirection direction) {
  if (auto ok = alive(); !ok) {
    return ok;
  }
  return native_.start_resize_dragging(direction);
}

Result<PhysicalPosition> WebView2Window::cursor_position() const {
  if (auto ok = alive(); !ok) {
    return fail(ok.error());
  }
  return NativeWindow::cursor_position();
}

Result<> WebView2Window::popup_menu(const MenuModel& menu, std::optional<LogicalPosition> at,
                                    MenuChosen chosen) {
  if (auto ok = alive(); !ok) {
    return ok;
  }
  native_.popup_menu(menu, at, std::move(chosen));
  return {};
}

Result<> WebView2Window::print() {
  if (auto ok = alive(); !ok) {
    return ok;
  }
  // ShowPrintUI requires ICoreWebView2_16, which older engines lack.
  const auto with_print = webview_.query<ICoreWebView2_16>();
  if (!with_print) {
    return fail("the engine cannot print this page");
  }
  return check(with_print->ShowPrintUI(COREWEBVIEW2_PRINT_DIALOG_KIND_BROWSER),
               "cannot open the print dialog");
}

}  // namespace qel::runtime::webview2
