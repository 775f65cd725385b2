// A window's webview and the engine's processes behind it: asking the engine for the webview,
// noticing when a process behind the page has failed, and the webview made anew after the
// engine's browser process ended.
#include <string>
#include <utility>

#include "runtime/base/stderr_line.hpp"
#include "runtime/webview2/callback.hpp"
#include "runtime/webview2/hresult.hpp"
#include "runtime/webview2/web_window.hpp"

namespace qel::runtime::webview2 {
namespace {

// How the engine says the process behind the page ended; nothing for the failures it recovers
// from by itself (a GPU or utility process, an iframe's own renderer).
const char* loss_of(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      return "the engine ended";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      return "exited";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      return "not responding";
    default:
      return nullptr;
  }
}

}  // namespace

Result<> WebView2Window::request_controller() {
  const std::weak_ptr<WebView2Window> weak = weak_from_this();
  const auto handler = callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      [weak](HRESULT result, ICoreWebView2Controller* controller) {
        if (const auto self = weak.lock()) {
          self->controller_created(result, controller);
        } else if (controller != nullptr) {
          controller->Close();
        }
        return S_OK;
      });
  HRESULT started = E_FAIL;
  const auto with_options = context_->environment.query<ICoreWebView2Environment10>();
  if (config_.incognito && with_options) {
    // A window of its own, whose cookies and storage end with it.
    ComPtr<ICoreWebView2ControllerOptions> options;
    started = with_options->CreateCoreWebView2ControllerOptions(options.put());
    if (SUCCEEDED(started)) {
      options->put_IsInPrivateModeEnabled(TRUE);
      started = with_options->CreateCoreWebView2ControllerWithOptions(native_.handle(),
                                                                      options.get(), handler.get());
    }
  } else {
    started = context_->environment->CreateCoreWebView2Controller(native_.handle(), handler.get());
  }
  return check(started, "cannot create the webview");
}

Result<> WebView2Window::subscribe_process_failed() {
  const std::weak_ptr<WebView2Window> weak = weak_from_this();
  auto added = subscribe(
      webview_, &ICoreWebView2::add_ProcessFailed, &ICoreWebView2::remove_ProcessFailed,
      callback<ICoreWebView2ProcessFailedEventHandler>(
          [weak](ICoreWebView2* /*sender*/, ICoreWebView2ProcessFailedEventArgs* args) {
            if (const auto self = weak.lock(); self && !self->destroyed_ && args != nullptr) {
              self->process_failed(*args);
            }
            return S_OK;
          }),
      "cannot follow the engine's processes");
  if (!added) {
    return fail(added.error());
  }
  registrations_.push_back(std::move(*added));
  return {};
}

void WebView2Window::process_failed(ICoreWebView2ProcessFailedEventArgs& args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
  if (FAILED(args.get_ProcessFailedKind(&kind))) {
    return;
  }
  const char* loss = loss_of(kind);
  if (loss == nullptr) {
    return;
  }
  const auto keep = shared_from_this();
  // No navigation the document had begun is under way any more. (Its calls are let go when
  // the runtime hears of the end.)
  navigations_.clear();
  // A webview whose browser process has gone may no longer tell its address.
  if (auto address = url(); !address.empty()) {
    last_address_ = std::move(address);
  }
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
    // Nothing of this webview works any more; the backend starts the engine anew and then
    // has every window make its webview again (engine_restarted).
    drop_webview();
    if (context_->engine_lost) {
      context_->engine_lost();
    }
    return;
  }
  context_->host->window_event(*this, {WindowEventKind::kRendererGone, loss});
}

void WebView2Window::drop_webview() {
  registrations_.clear();
  frames_.clear();
  if (controller_) {
    controller_->Close();
  }
  webview_.reset();
  controller_.reset();
  webview_ready_ = false;
  webview_failed_ = false;
}

void WebView2Window::engine_restarted() {
  if (destroyed_ || !native_.alive()) {
    return;
  }
  const auto keep = shared_from_this();
  drop_webview();
  remade_ = true;
  if (auto requested = request_controller(); !requested) {
    write_stderr_line("window `" + label_ + "`: " + requested.error());
    give_up_waiting();
    context_->host->window_event(*this, {WindowEventKind::kFailed, requested.error()});
    native_.destroy();
    return;
  }
  // What the window showed is gone; the runtime decides what it shows now. A navigation it
  // asks for waits for the new webview.
  context_->host->window_event(*this, {WindowEventKind::kRendererGone, "the engine ended"});
}

void WebView2Window::give_up_waiting() {
  webview_failed_ = true;
  for (auto& task : std::exchange(waiting_, {})) {
    task(*this);
  }
}

}  // namespace qel::runtime::webview2
