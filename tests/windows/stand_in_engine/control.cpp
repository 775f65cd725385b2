// The commands a test sends the stand-in engine, as JSON objects with an "op":
//   state                                         everything the backend did, see state()
//   navigate     webview uri [user_initiated] [redirect]
//                [response{status, headers: [[name, value], ...]}]  -> the navigation's record
//                (with a response, WebResourceResponseReceived comes before the document;
//                a 204 leaves the current document)
//   new_window   webview uri [user_initiated] [name] [features{left,top,width,height}]
//                [frame{name, source}] (the request came from an iframe)
//                                                 -> {handled, new_window: id|null, engine_popup}
//   web_message  webview source json              -> {delivered}; what the page receives is in
//                                                    the webview's "posted"
//   resource     webview uri [method] [context]   -> {filtered, response{status, headers, body}}
//   frame        webview name                     -> {frame: id}   (an iframe is created)
//   frame_navigate frame uri [user_initiated]     -> {cancelled}
//   frame_destroy frame
//   focus        webview got                      (GotFocus / LostFocus)
//   title        webview title
//   fullscreen   webview on
//   close_request webview                         (window.close() of the page)
//   download     webview uri path [total] [top] [frame] [user_initiated]
//                (path: where the engine proposes to save it; top: the window's document
//                navigated to it first; frame: that iframe did)
//                              -> {cancelled, handled, path, download: id} or
//                                 {navigation_cancelled}
//   download_data download bytes                  (BytesReceivedChanged)
//   download_end  download [interrupt]            (complete, or interrupted: "network_failed",
//                                                  "user_canceled" or "file_failed")
//                              -> {path, cancel_calls, handlers}
//   fail_controllers, process_failed              see failures.hpp
//   navigate's response may say content_first: the response event comes after the document's
//   content-loading event, as the real engine may raise them.
#include <set>
#include <string>
#include <utility>

#include "tests/windows/stand_in_engine/download.hpp"
#include "tests/windows/stand_in_engine/engine.hpp"
#include "tests/windows/stand_in_engine/failures.hpp"
#include "tests/windows/stand_in_engine/webview.hpp"

namespace qel::stand_in {
namespace {

json error(std::string text) {
  return {{"error", std::move(text)}};
}

std::wstring text_field(const json& request, const char* name) {
  return widen(request.value(name, std::string()));
}

}  // namespace

void Engine::command(const json& request, const Reply& reply) {
  const std::string op = request.value("op", std::string());
  if (op == "state") {
    reply(state());
    return;
  }
  if (op == "download_data" || op == "download_end") {
    DownloadOperation* download = this->download(request.value("download", 0));
    if (download == nullptr) {
      reply(error("no such download"));
      return;
    }
    if (op == "download_data") {
      download->receive(request.value("bytes", std::string()));
    } else if (request.contains("interrupt")) {
      const std::string reason = request.value("interrupt", std::string());
      download->interrupt(
          reason == "network_failed"  ? COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED
          : reason == "user_canceled" ? COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED
                                      : COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_FAILED);
    } else {
      download->complete();
    }
    reply({{"path", narrow(download->path())},
           {"cancel_calls", download->cancel_calls()},
           {"handlers", download->handlers()}});
    return;
  }
  if (failure_command(*this, request, reply)) {
    return;
  }
  if (op == "frame_navigate" || op == "frame_destroy") {
    Frame* frame = this->frame(request.value("frame", 0));
    if (frame == nullptr) {
      reply(error("no such frame"));
      return;
    }
    if (op == "frame_destroy") {
      frame->destroy();
      reply(json::object());
      return;
    }
    reply({{"cancelled",
            frame->navigate(text_field(request, "uri"), request.value("user_initiated", true))}});
    return;
  }
  static const std::set<std::string> view_ops = {
      "navigate", "new_window", "web_message", "resource",      "frame",
      "focus",    "title",      "fullscreen",  "close_request", "download"};
  if (!view_ops.contains(op)) {
    reply(error("unknown op: " + op));
    return;
  }
  WebView* view = this->view(request.value("webview", 0));
  if (view == nullptr) {
    reply(error("no such webview"));
    return;
  }
  if (op == "navigate") {
    view->navigate(text_field(request, "uri"), request.value("user_initiated", true),
                   request.value("redirect", false), request.value("response", json()), reply);
  } else if (op == "new_window") {
    ComPtr<FrameInfo> source;
    const auto top =
        make<FrameInfo>(L"", widen(view->state()["source"].get<std::string>()), nullptr, UINT32{1});
    if (request.contains("frame")) {
      const json& frame = request["frame"];
      source =
          make<FrameInfo>(text_field(frame, "name"), text_field(frame, "source"), top, UINT32{2});
    } else {
      source = top;
    }
    view->request_new_window(text_field(request, "uri"), request.value("user_initiated", true),
                             text_field(request, "name"), request.value("features", json::object()),
                             source, reply);
  } else if (op == "web_message") {
    reply(view->deliver_web_message(text_field(request, "source"), text_field(request, "json")));
  } else if (op == "resource") {
    view->request_resource(text_field(request, "uri"),
                           widen(request.value("method", std::string("GET"))),
                           static_cast<COREWEBVIEW2_WEB_RESOURCE_CONTEXT>(request.value(
                               "context", int{COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH})),
                           COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT, reply);
  } else if (op == "download") {
    reply(view->start_download(text_field(request, "uri"), text_field(request, "path"),
                               request.value("total", INT64{-1}), request.value("top", false),
                               this->frame(request.value("frame", 0)),
                               request.value("user_initiated", false)));
  } else if (op == "frame") {
    reply({{"frame", view->create_frame(text_field(request, "name"))}});
  } else if (op == "focus") {
    auto& list = request.value("got", true) ? view->got_focus() : view->lost_focus();
    list.raise(view->controller, static_cast<IUnknown*>(nullptr));
    reply(json::object());
  } else if (op == "title") {
    view->set_title(text_field(request, "title"));
    reply(json::object());
  } else if (op == "fullscreen") {
    view->set_fullscreen(request.value("on", true));
    reply(json::object());
  } else {
    view->request_close();
    reply(json::object());
  }
}

}  // namespace qel::stand_in
