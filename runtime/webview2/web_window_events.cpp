// The engine's events of a window's webview: navigations of the top document and of its
// iframes, new-window requests, requests for the asset host and the page's bridge calls.
#include "runtime/webview2/web_window.hpp"

#include <shlwapi.h>

#include <string>
#include <string_view>
#include <utility>

#include "runtime/base/stderr_line.hpp"
#include "runtime/url/url.hpp"
#include "runtime/web/frame_rules.hpp"
#include "runtime/webview2/asset_requests.hpp"
#include "runtime/webview2/callback.hpp"
#include "runtime/webview2/co_task_string.hpp"
#include "runtime/webview2/hresult.hpp"
#include "runtime/webview2/page_messages.hpp"
#include "runtime/webview2/response_headers.hpp"
#include "runtime/windows/text.hpp"

namespace qel::runtime::webview2 {
namespace {

WindowFeatures features_of(ICoreWebView2NewWindowRequestedEventArgs& args) {
  WindowFeatures features;
  ComPtr<ICoreWebView2WindowFeatures> given;
  if (FAILED(args.get_WindowFeatures(given.put())) || !given) {
    return features;
  }
  BOOL has_size = FALSE;
  BOOL has_position = FALSE;
  UINT32 left = 0;
  UINT32 top = 0;
  UINT32 width = 0;
  UINT32 height = 0;
  if (SUCCEEDED(given->get_HasSize(&has_size)) && has_size != FALSE &&
      SUCCEEDED(given->get_Width(&width)) && SUCCEEDED(given->get_Height(&height)) && width > 0 &&
      height > 0) {
    features.size = LogicalSize{static_cast<double>(width), static_cast<double>(height)};
  }
  if (SUCCEEDED(given->get_HasPosition(&has_position)) && has_position != FALSE &&
      SUCCEEDED(given->get_Left(&left)) && SUCCEEDED(given->get_Top(&top))) {
    features.position = LogicalPosition{static_cast<double>(left), static_cast<double>(top)};
  }
  return features;
}

// Which document asked: the window's own, or an iframe inside it (the engine names the frame
// the request came from, and that frame's parent).
RequestSource source_of(const ComPtr<ICoreWebView2NewWindowRequestedEventArgs>& args) {
  const auto with_frame = args.query<ICoreWebView2NewWindowRequestedEventArgs3>();
  ComPtr<ICoreWebView2FrameInfo> source;
  if (!with_frame || FAILED(with_frame->get_OriginalSourceFrameInfo(source.put())) || !source) {
    return RequestSource::kUnknown;
  }
  const auto with_parent = source.query<ICoreWebView2FrameInfo2>();
  ComPtr<ICoreWebView2FrameInfo> parent;
  if (!with_parent || FAILED(with_parent->get_ParentFrameInfo(parent.put()))) {
    return RequestSource::kUnknown;
  }
  return parent ? RequestSource::kEmbed : RequestSource::kTopDocument;
}

// An address as its request goes out: a fragment stays with the document, not the request.
std::string without_fragment(std::string_view uri) {
  return std::string(uri.substr(0, uri.find('#')));
}

}  // namespace

Result<> WebView2Window::subscribe_events() {
  const std::weak_ptr<WebView2Window> weak = weak_from_this();
  // Each handler reaches the window only while it exists.
  const auto with = [weak](auto&& body) {
    return [weak, body](auto* /*sender*/, auto* args) {
      if (const auto self = weak.lock(); self && !self->destroyed_ && args != nullptr) {
        body(*self, *args);
      }
      return S_OK;
    };
  };
  std::vector<Result<EventRegistration>> added;
  added.push_back(subscribe(
      webview_, &ICoreWebView2::add_NavigationStarting, &ICoreWebView2::remove_NavigationStarting,
      callback<ICoreWebView2NavigationStartingEventHandler>(
          with([](WebView2Window& self, ICoreWebView2NavigationStartingEventArgs& args) {
            self.navigation_starting(args);
          })),
      "cannot follow navigations"));
  added.push_back(
      subscribe(webview_, &ICoreWebView2::add_ContentLoading, &ICoreWebView2::remove_ContentLoading,
                callback<ICoreWebView2ContentLoadingEventHandler>(
                    with([](WebView2Window& self, ICoreWebView2ContentLoadingEventArgs& args) {
                      self.content_loading(args);
                    })),
                "cannot follow page loads"));
  added.push_back(subscribe(
      webview_, &ICoreWebView2::add_NavigationCompleted, &ICoreWebView2::remove_NavigationCompleted,
      callback<ICoreWebView2NavigationCompletedEventHandler>(
          with([](WebView2Window& self, ICoreWebView2NavigationCompletedEventArgs& args) {
            UINT64 id = 0;
            args.get_NavigationId(&id);
            // A load that failed still ends; one that was refused never started.
            const auto ended = self.navigations_.find(id);
            if (ended != self.navigations_.end()) {
              const bool downloaded = ended->second.downloaded;
              const std::string uri = ended->second.uri;
              self.navigations_.erase(ended);
              if (!downloaded) {
                self.last_address_ = self.url();
              }
              self.context_->host->page_load(
                  self, downloaded ? uri : self.last_address_,
                  downloaded ? PageLoadEvent::kDownloaded : PageLoadEvent::kFinished);
            }
          })),
      "cannot follow page loads"));
  added.push_back(subscribe(
      webview_, &ICoreWebView2::add_NewWindowRequested, &ICoreWebView2::remove_NewWindowRequested,
      callback<ICoreWebView2NewWindowRequestedEventHandler>(
          with([](WebView2Window& self, ICoreWebView2NewWindowRequestedEventArgs& args) {
            self.new_window_requested(
                ComPtr<ICoreWebView2NewWindowRequestedEventArgs>::retain(&args));
          })),
      "cannot answer new-window requests"));
  added.push_back(subscribe(
      webview_, &ICoreWebView2::add_WebResourceRequested,
      &ICoreWebView2::remove_WebResourceRequested,
      callback<ICoreWebView2WebResourceRequestedEventHandler>(
          with([](WebView2Window& self, ICoreWebView2WebResourceRequestedEventArgs& args) {
            self.resource_requested(args);
          })),
      "cannot serve the shell's assets"));
  added.push_back(subscribe(
      webview_, &ICoreWebView2::add_WebMessageReceived, &ICoreWebView2::remove_WebMessageReceived,
      callback<ICoreWebView2WebMessageReceivedEventHandler>(
          with([](WebView2Window& self, ICoreWebView2WebMessageReceivedEventArgs& args) {
            self.message_received(args);
          })),
      "cannot receive the page's calls"));
  added.push_back(subscribe(webview_, &ICoreWebView2::add_WindowCloseRequested,
                            &ICoreWebView2::remove_WindowCloseRequested,
                            callback<ICoreWebView2WindowCloseRequestedEventHandler>(
                                [weak](ICoreWebView2* /*sender*/, IUnknown* /*args*/) {
                                  if (const auto self = weak.lock(); self && !self->destroyed_) {
                                    (void)self->close();
                                  }
                                  return S_OK;
                                }),
                            "cannot follow the page's close requests"));
  added.push_back(subscribe(webview_, &ICoreWebView2::add_ContainsFullScreenElementChanged,
                            &ICoreWebView2::remove_ContainsFullScreenElementChanged,
                            callback<ICoreWebView2ContainsFullScreenElementChangedEventHandler>(
                                [weak](ICoreWebView2* sender, IUnknown* /*args*/) {
                                  BOOL full = FALSE;
                                  if (const auto self = weak.lock();
                                      self && !self->destroyed_ && sender != nullptr &&
                                      SUCCEEDED(sender->get_ContainsFullScreenElement(&full))) {
                                    self->native_.set_fullscreen(full != FALSE);
                                  }
                                  return S_OK;
                                }),
                            "cannot follow the page's full screen"));
  // The responses tell which documents are sandboxed; without them no document could be
  // trusted with the bridge.
  if (const auto with_responses = webview_.query<ICoreWebView2_2>()) {
    added.push_back(subscribe(
        with_responses, &ICoreWebView2_2::add_WebResourceResponseReceived,
        &ICoreWebView2_2::remove_WebResourceResponseReceived,
        callback<ICoreWebView2WebResourceResponseReceivedEventHandler>(
            with([](WebView2Window& self, ICoreWebView2WebResourceResponseReceivedEventArgs& args) {
              self.response_received(args);
            })),
        "cannot follow the page's responses"));
  } else {
    added.emplace_back(fail("cannot follow the page's responses: the engine is too old"));
  }
  if (const auto with_frames = webview_.query<ICoreWebView2_4>()) {
    added.push_back(subscribe(
        with_frames, &ICoreWebView2_4::add_FrameCreated, &ICoreWebView2_4::remove_FrameCreated,
        callback<ICoreWebView2FrameCreatedEventHandler>(
            with([](WebView2Window& self, ICoreWebView2FrameCreatedEventArgs& args) {
              self.frame_created(args);
            })),
        "cannot follow the page's iframes"));
  }
  for (auto& registration : added) {
    if (!registration) {
      return fail(registration.error());
    }
    registrations_.push_back(std::move(*registration));
  }
  return subscribe_downloads();
}

void WebView2Window::navigation_starting(ICoreWebView2NavigationStartingEventArgs& args) {
  auto uri = read_string(args, &ICoreWebView2NavigationStartingEventArgs::get_Uri,
                         "the navigation's address");
  // An address that cannot be read is not let through.
  const bool allowed = uri && context_->host->decide_navigation(*this, *uri);
  if (!allowed) {
    args.put_Cancel(TRUE);
    return;
  }
  BOOL user = FALSE;
  args.get_IsUserInitiated(&user);
  download_facts_.navigation(*uri, user != FALSE);
  download_facts_.response(*uri, true);
  UINT64 id = 0;
  args.get_NavigationId(&id);
  // A redirect raises this again for the same navigation: for the page it is a new start, and
  // only the response of the new address counts.
  navigations_[id] = Navigation{.uri = without_fragment(*uri)};
  context_->host->page_load(*this, *uri, PageLoadEvent::kStarted);
}

void WebView2Window::content_loading(ICoreWebView2ContentLoadingEventArgs& args) {
  UINT64 id = 0;
  args.get_NavigationId(&id);
  document_navigation_ = id;
  const auto navigation = navigations_.find(id);
  document_sandboxed_ = opened_sandboxed_;
  if (navigation != navigations_.end()) {
    navigation->second.committed = true;
    document_sandboxed_ = document_sandboxed_ || navigation->second.sandboxed;
  }
  // Every new document is reported: the one before is let go, with its calls and listening.
  context_->host->page_load(*this, url(), PageLoadEvent::kCommitted);
}

void WebView2Window::response_received(ICoreWebView2WebResourceResponseReceivedEventArgs& args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  ComPtr<ICoreWebView2WebResourceResponseView> response;
  if (FAILED(args.get_Request(request.put())) || !request ||
      FAILED(args.get_Response(response.put())) || !response) {
    return;
  }
  const auto uri = read_string(*request.get(), &ICoreWebView2WebResourceRequest::get_Uri,
                               "the response's address");
  if (!uri) {
    return;
  }
  // The response for the address a top-level navigation is at is that navigation's document.
  for (auto& [id, navigation] : navigations_) {
    if (navigation.uri != without_fragment(*uri)) {
      continue;
    }
    const bool sandboxed = response_sandboxes_origin(*response.get());
    if (!navigation.committed) {
      navigation.sandboxed = sandboxed;
    } else if (sandboxed && id == document_navigation_) {
      // Once the document is there, a response of the same address (the page fetching its own
      // address) can sandbox it but never set it free.
      document_sandboxed_ = true;
    }
  }
}

void WebView2Window::frame_created(ICoreWebView2FrameCreatedEventArgs& args) {
  ComPtr<ICoreWebView2Frame> frame;
  if (FAILED(args.get_Frame(frame.put())) || !frame) {
    return;
  }
  const auto with_navigation = frame.query<ICoreWebView2Frame2>();
  if (!with_navigation) {
    return;
  }
  // An iframe loads what an embed may load; the navigation hook, and with it the system's
  // opener, is for the window's own document.
  // The shell's own pages, which this engine serves on an http address, are no embed's
  // content either, as the asset scheme is not where the engine serves that.
  std::vector<EventRegistration> handlers;
  if (auto added = subscribe(
          with_navigation, &ICoreWebView2Frame2::add_NavigationStarting,
          &ICoreWebView2Frame2::remove_NavigationStarting,
          callback<ICoreWebView2FrameNavigationStartingEventHandler>(
              [asset_host = context_->asset_host, weak = weak_from_this()](
                  ICoreWebView2Frame* /*sender*/, ICoreWebView2NavigationStartingEventArgs* event) {
                if (event == nullptr) {
                  return S_OK;
                }
                const auto uri =
                    read_string(*event, &ICoreWebView2NavigationStartingEventArgs::get_Uri,
                                "the iframe's address");
                const auto address = uri ? url::parse(*uri) : std::nullopt;
                if (!address || !embed_may_load(*address) || address->hostname() == asset_host) {
                  event->put_Cancel(TRUE);
                } else if (const auto self = weak.lock()) {
                  // An iframe's load that the engine may turn into a download.
                  BOOL user = FALSE;
                  event->get_IsUserInitiated(&user);
                  self->download_facts_.navigation(*uri, user != FALSE);
                  self->download_facts_.response(*uri, false);
                }
                return S_OK;
              }),
          "cannot follow the iframe's navigations")) {
    handlers.push_back(std::move(*added));
  }
  const std::weak_ptr<WebView2Window> weak = weak_from_this();
  ICoreWebView2Frame* key = frame.get();
  if (auto added = subscribe(frame, &ICoreWebView2Frame::add_Destroyed,
                             &ICoreWebView2Frame::remove_Destroyed,
                             callback<ICoreWebView2FrameDestroyedEventHandler>(
                                 [weak, key](ICoreWebView2Frame* /*sender*/, IUnknown* /*args*/) {
                                   // The handlers go after this event, not from inside it.
                                   if (const auto self = weak.lock()) {
                                     self->context_->post([weak, key] {
                                       if (const auto later = weak.lock()) {
                                         later->frames_.erase(key);
                                       }
                                     });
                                   }
                                   return S_OK;
                                 }),
                             "cannot follow the iframe's end")) {
    handlers.push_back(std::move(*added));
  }
  frames_[key] = std::move(handlers);
}

void WebView2Window::new_window_requested(
    const ComPtr<ICoreWebView2NewWindowRequestedEventArgs>& args) {
  BOOL user = FALSE;
  args->get_IsUserInitiated(&user);
  // Without a hook the page gets no window, and nothing opens, not even the engine's own
  // pop-up; with one, the hook decides on the engine's facts.
  if (!new_window_hook_) {
    args->put_Handled(TRUE);
    return;
  }
  auto uri = read_string(*args.get(), &ICoreWebView2NewWindowRequestedEventArgs::get_Uri,
                         "the new window's address");
  if (!uri) {
    args->put_Handled(TRUE);
    return;
  }
  const WindowFeatures features = features_of(*args.get());
  const auto response =
      new_window_hook_(NewWindowRequest{*uri, shared_from_this(), source_of(args), user != FALSE});
  const auto* window = std::get_if<std::shared_ptr<Window>>(&response);
  const auto created = window != nullptr ? std::dynamic_pointer_cast<WebView2Window>(*window)
                                         : std::shared_ptr<WebView2Window>();
  if (!created) {
    args->put_Handled(TRUE);
    return;
  }
  // A sandboxed document's pop-up is sandboxed too: its documents never get the bridge.
  created->opened_sandboxed_ = created->opened_sandboxed_ || document_sandboxed_;
  // The new window's webview comes later: the engine waits for the answer until then.
  ComPtr<ICoreWebView2Deferral> deferral;
  if (FAILED(args->GetDeferral(deferral.put())) || !deferral) {
    args->put_Handled(TRUE);
    return;
  }
  created->when_ready([args, deferral, features](WebView2Window& target) {
    if (target.webview_ && !target.destroyed_) {
      if (auto given =
              check(args->put_NewWindow(target.webview_.get()), "cannot hand over the window");
          !given) {
        write_stderr_line("window `" + target.label_ + "`: " + given.error());
      }
    }
    args->put_Handled(TRUE);
    deferral->Complete();
    if (target.destroyed_ || !target.webview_) {
      return;
    }
    if (target.on_features_) {
      target.on_features_(target, features);
    }
    (void)target.show();
  });
}

void WebView2Window::resource_requested(ICoreWebView2WebResourceRequestedEventArgs& args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args.get_Request(request.put())) || !request) {
    return;
  }
  const auto uri = read_string(*request.get(), &ICoreWebView2WebResourceRequest::get_Uri,
                               "the request's address");
  if (!uri) {
    return;
  }
  const auto answer = answer_asset_request(*uri, context_->asset_host, *context_->host);
  if (!answer) {
    return;  // another host: the engine goes on as usual
  }
  ComPtr<IStream> body = ComPtr<IStream>::adopt(SHCreateMemStream(
      reinterpret_cast<const BYTE*>(answer->body.data()), static_cast<UINT>(answer->body.size())));
  ComPtr<ICoreWebView2WebResourceResponse> response;
  if (!body || FAILED(context_->environment->CreateWebResourceResponse(
                   body.get(), answer->status, answer->reason.c_str(), answer->headers.c_str(),
                   response.put()))) {
    return;
  }
  args.put_Response(response.get());
}

void WebView2Window::message_received(ICoreWebView2WebMessageReceivedEventArgs& args) {
  const auto source = read_string(args, &ICoreWebView2WebMessageReceivedEventArgs::get_Source,
                                  "the message's document");
  const auto message = read_string(
      args, &ICoreWebView2WebMessageReceivedEventArgs::get_WebMessageAsJson, "the message");
  if (!source || !message) {
    return;
  }
  auto call = read_page_call(*message, *source, document_sandboxed_);
  if (!call) {
    return;
  }
  bridge::Call invocation;
  invocation.operation = std::move(call->operation);
  invocation.args = std::move(call->args);
  invocation.origin = std::move(call->origin);
  invocation.window = shared_from_this();
  const std::weak_ptr<WebView2Window> weak = weak_from_this();
  context_->host->invoke(std::move(invocation),
                         [weak, id = std::move(call->id)](const Result<nlohmann::json>& result) {
                           // Reached only while the calling document is current (the answer of a
                           // document that has gone is dropped before it gets here: this message
                           // would reach the next one).
                           const auto self = weak.lock();
                           if (!self || self->destroyed_ || !self->webview_) {
                             return;
                           }
                           if (const auto text = windows::to_wide(reply_text(id, result))) {
                             self->webview_->PostWebMessageAsString(text->c_str());
                           }
                         });
}

void WebView2Window::deliver_to_page(const std::string& message, const std::string& origin) {
  if (destroyed_ || !webview_ || document_sandboxed_) {
    return;
  }
  // The engine's address of the document shown now: one that has replaced the listening
  // document while the event was on its way is not its addressee.
  const auto source =
      read_string(*webview_.get(), &ICoreWebView2::get_Source, "the document's address");
  const auto address = source ? url::parse(*source) : std::nullopt;
  if (!address || address->origin() != origin) {
    return;
  }
  if (const auto text = windows::to_wide(message)) {
    webview_->PostWebMessageAsJson(text->c_str());
  }
}

}  // namespace qel::runtime::webview2
