// The WebView2 backend's COM plumbing (runtime/webview2) against the stand-in engine, under
// Wine: the environment with its options, a controller in a window, and each engine event the
// backend handles, raised through the stand-in's control functions. Prints each failed case
// and "N passed, M failed".
//   qel-webview2-stand-in-test          the cases
//   qel-webview2-stand-in-test serve    one window whose handlers answer as in the cases,
//                                       driven from outside through the stand-in's pipe;
//                                       ends when the page asks to close the window
#include <shlwapi.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/webview2/callback.hpp"
#include "runtime/webview2/co_task_string.hpp"
#include "runtime/webview2/com_ptr.hpp"
#include "runtime/webview2/environment_options.hpp"
#include "runtime/webview2/event_registration.hpp"
#include "runtime/webview2/hresult.hpp"
#include "runtime/webview2/loader.hpp"
#include "runtime/windows/text.hpp"
#include "tests/windows/webview2/checks.hpp"

namespace {

using namespace qel::runtime::webview2;
using nlohmann::json;
using namespace qel::test;
using qel::runtime::Result;
using qel::runtime::windows::to_utf8;
using qel::runtime::windows::to_wide;

json webview_state(int id) {
  const json state = command({{"op", "state"}});
  for (const json& view : state["webviews"]) {
    if (view["id"] == id) {
      return view;
    }
  }
  return nullptr;
}

std::string text(std::wstring_view wide) {
  return to_utf8(wide).value_or("(not UTF-16)");
}

HWND make_window() {
  // The window class is registered on the first call only; each call then creates a fresh 800 by
  // 600 window, used both for the host and for every popup webview.
  static bool registered = false;
  if (!registered) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"qel stand-in test";
    RegisterClassExW(&window_class);
    registered = true;
  }
  return CreateWindowExW(0, L"qel stand-in test", L"test", WS_OVERLAPPEDWINDOW, 0, 0, 800, 600,
                         nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

ComPtr<ICoreWebView2Environment> create_environment(CreateEnvironmentWithOptions create,
                                                    HRESULT* returned = nullptr) {
  ComPtr<ICoreWebView2Environment> environment;
  bool done = false;
  const auto options = make_com<ICoreWebView2EnvironmentOptions, EnvironmentOptions>(
      L"--autoplay-policy=no-user-gesture-required", L"de-DE", false);
  const HRESULT result =
      create(nullptr, L"C:\\users\\test\\AppData\\Local\\qel-test\\EBWebView", options.get(),
             callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
                 [&](HRESULT code, ICoreWebView2Environment* created) {
                   // A failed completion leaves environment empty but still sets done, so the wait
                   // below ends either way.
                   if (SUCCEEDED(code)) {
                     // The handler's argument is only borrowed for the call, so retain takes a
                     // reference of its own.
                     environment = ComPtr<ICoreWebView2Environment>::retain(created);
                   }
                   done = true;
                   return S_OK;
                 })
                 .get());
  // The immediate return code is reported apart from the completion; this is how
  // failures_of_the_engine sees a creation that fails at once.
  if (returned != nullptr) {
    *returned = result;
  }
  // Only a call that succeeded is waited on; one that fails at once returns the empty environment
  // straight away.
  if (SUCCEEDED(result)) {
    pump_until([&] { return done; });
  }
  return environment;
}

ComPtr<ICoreWebView2Controller> create_controller(
    const ComPtr<ICoreWebView2Environment>& environment, HWND window) {
  // There is no done flag here: the wait ends only when a controller arrives, so a failed creation
  // waits out pump_until's minute and returns empty.
  ComPtr<ICoreWebView2Controller> controller;
  environment->CreateCoreWebView2Controller(
      window, callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                  [&](HRESULT code, ICoreWebView2Controller* created) {
                    if (SUCCEEDED(code)) {
                      controller = ComPtr<ICoreWebView2Controller>::retain(created);
                    }
                    return S_OK;
                  })
                  .get());
  pump_until([&] { return static_cast<bool>(controller); });
  return controller;
}

// A window with its webview and the handlers a backend gives it: navigations to a "blocked"
// host are cancelled, new windows are answered by a new webview (or refused, for addresses
// with "deny"), web messages are answered with what was received, the asset host is served
// from memory, iframes may load http(s) only, and a close request ends the event loop.
struct Host {
  ComPtr<ICoreWebView2Environment> environment;
  HWND window = nullptr;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> webview;
  // Each registration keeps its handler subscribed while it is held; clearing this vector removes
  // them from the webview, as the_rest checks.
  std::vector<EventRegistration> registrations;
  // Popup controllers are kept here so the new webviews stay alive after their creation callback
  // returns.
  std::vector<ComPtr<ICoreWebView2Controller>> popups;
  // Every address NavigationStarting saw, in order, with an empty string for one that could not be
  // read.
  std::vector<std::string> started;
  // What the latest NewWindowRequested handler saw: the address, the width or null, whether it
  // came from an iframe, and for "reuse" the put_NewWindow result.
  json last_new_window;
  int focus_events = 0;

  // Counts the subscription as a checked case, naming the error on failure, and keeps a successful
  // registration so the handler stays in place.
  void add(Result<EventRegistration> registration, const std::string& what) {
    expect(registration.has_value(), what + (registration ? "" : ": " + registration.error()));
    if (registration) {
      registrations.push_back(std::move(*registration));
    }
  }

  void handle_navigation_starting() {
    add(subscribe(webview, &ICoreWebView2::add_NavigationStarting,
                  &ICoreWebView2::remove_NavigationStarting,
                  callback<ICoreWebView2NavigationStartingEventHandler>(
                      [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                        const auto uri = read_string(
                            *args, &ICoreWebView2NavigationStartingEventArgs::get_Uri, "uri");
                        started.push_back(uri.value_or(""));
                        if (!uri || uri->find("blocked") != std::string::npos) {
                          args->put_Cancel(TRUE);
                        }
                        return S_OK;
                      }),
                  "NavigationStarting"),
        "add NavigationStarting");
  }

  void handle_new_windows() {
    add(subscribe(
            webview, &ICoreWebView2::add_NewWindowRequested,
            &ICoreWebView2::remove_NewWindowRequested,
            callback<ICoreWebView2NewWindowRequestedEventHandler>(
                [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                  const std::string uri =
                      read_string(*args, &ICoreWebView2NewWindowRequestedEventArgs::get_Uri, "uri")
                          .value_or("");
                  json seen = {{"uri", uri}};
                  ComPtr<ICoreWebView2WindowFeatures> features;
                  args->get_WindowFeatures(features.put());
                  // The features carry a width only when the request gave a size; otherwise the
                  // record holds null, as for the iframe request in new_windows.
                  BOOL has_size = FALSE;
                  UINT32 width = 0;
                  features->get_HasSize(&has_size);
                  features->get_Width(&width);
                  seen["width"] = has_size ? json(width) : json(nullptr);
                  // The third version of the arguments gives the frame the request came from; that
                  // frame having a parent frame marks a request from an iframe.
                  const auto third = ComPtr<ICoreWebView2NewWindowRequestedEventArgs>::retain(args)
                                         .query<ICoreWebView2NewWindowRequestedEventArgs3>();
                  ComPtr<ICoreWebView2FrameInfo> source;
                  third->get_OriginalSourceFrameInfo(source.put());
                  ComPtr<ICoreWebView2FrameInfo> parent;
                  source.query<ICoreWebView2FrameInfo2>()->get_ParentFrameInfo(parent.put());
                  seen["from_iframe"] = static_cast<bool>(parent);
                  // For "reuse" the handler offers the opener's own webview as the new window and
                  // records the HRESULT; new_windows expects E_INVALIDARG because that webview has
                  // already navigated.
                  if (uri.find("reuse") != std::string::npos) {
                    seen["reuse_result"] = static_cast<long>(args->put_NewWindow(webview.get()));
                  }
                  last_new_window = seen;
                  if (uri.find("deny") != std::string::npos ||
                      uri.find("reuse") != std::string::npos) {
                    args->put_Handled(TRUE);
                    return S_OK;
                  }
                  // Answered later, once a new webview exists: the deferral holds the event.
                  ComPtr<ICoreWebView2Deferral> deferral;
                  // The deferral keeps the request open after this handler returns, and held keeps
                  // its arguments alive for the callback below.
                  args->GetDeferral(deferral.put());
                  auto held = ComPtr<ICoreWebView2NewWindowRequestedEventArgs>::retain(args);
                  environment->CreateCoreWebView2Controller(
                      make_window(),
                      callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                          [this, held, deferral](HRESULT, ICoreWebView2Controller* created) {
                            // The creation result is not looked at: the new webview is handed back
                            // and the request marked handled before the deferral is completed
                            // last.
                            auto popup = ComPtr<ICoreWebView2Controller>::retain(created);
                            ComPtr<ICoreWebView2> popup_view;
                            popup->get_CoreWebView2(popup_view.put());
                            held->put_NewWindow(popup_view.get());
                            held->put_Handled(TRUE);
                            deferral->Complete();
                            popups.push_back(popup);
                            return S_OK;
                          })
                          .get());
                  return S_OK;
                }),
            "NewWindowRequested"),
        "add NewWindowRequested");
  }

  void handle_web_messages() {
    add(subscribe(webview, &ICoreWebView2::add_WebMessageReceived,
                  &ICoreWebView2::remove_WebMessageReceived,
                  callback<ICoreWebView2WebMessageReceivedEventHandler>(
                      [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                        using Args = ICoreWebView2WebMessageReceivedEventArgs;
                        // TryGetWebMessageAsString fails for an object message and succeeds for a
                        // JSON string, so is_text is false for {"operation":"ping"} and true for
                        // "plain text", as web_messages expects.
                        const auto source = read_string(*args, &Args::get_Source, "source");
                        const auto message =
                            read_string(*args, &Args::get_WebMessageAsJson, "message");
                        CoTaskString as_text;
                        const bool is_text =
                            SUCCEEDED(args->TryGetWebMessageAsString(as_text.put()));
                        // A message that could not be read becomes null; the reply echoes source,
                        // parsed message and is_text back to the page.
                        const json reply = {{"source", source.value_or("")},
                                            {"message", json::parse(message.value_or("null"))},
                                            {"is_text", is_text}};
                        webview->PostWebMessageAsJson(to_wide(reply.dump()).value().c_str());
                        return S_OK;
                      }),
                  "WebMessageReceived"),
        "add WebMessageReceived");
  }

  void serve_assets() {
    // The filter that also takes request source kinds needs ICoreWebView2_22; it limits the
    // handler to the asset host, so other hosts' requests are not filtered, as resources checks.
    const auto filters = webview.query<ICoreWebView2_22>();
    expect(static_cast<bool>(filters), "the webview has ICoreWebView2_22");
    expect(SUCCEEDED(filters->AddWebResourceRequestedFilterWithRequestSourceKinds(
               L"http://qel-shell.localhost/*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
               COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL)),
           "the asset host's filter");
    add(subscribe(
            webview, &ICoreWebView2::add_WebResourceRequested,
            &ICoreWebView2::remove_WebResourceRequested,
            callback<ICoreWebView2WebResourceRequestedEventHandler>(
                [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                  ComPtr<ICoreWebView2WebResourceRequest> request;
                  args->get_Request(request.put());
                  const std::string uri =
                      read_string(*request.get(), &ICoreWebView2WebResourceRequest::get_Uri, "uri")
                          .value_or("");
                  // Only index.html exists: it answers 200 with a small HTML body and a
                  // Content-Type header, anything else 404 with an empty body and no headers.
                  const bool found = uri == "http://qel-shell.localhost/index.html";
                  const std::string body = found ? "<p>start</p>" : "";
                  // SHCreateMemStream returns a stream already holding one reference, so adopt
                  // takes it without adding another.
                  auto stream = ComPtr<IStream>::adopt(SHCreateMemStream(
                      reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size())));
                  ComPtr<ICoreWebView2WebResourceResponse> response;
                  environment->CreateWebResourceResponse(
                      stream.get(), found ? 200 : 404, found ? L"OK" : L"Not Found",
                      found ? L"Content-Type: text/html" : L"", response.put());
                  args->put_Response(response.get());
                  return S_OK;
                }),
            "WebResourceRequested"),
        "add WebResourceRequested");
  }

  void guard_frames() {
    // FrameCreated needs ICoreWebView2_4; each new frame gets its own NavigationStarting handler,
    // whose registration joins the host's list and so lives as long as the others.
    add(subscribe(
            webview.query<ICoreWebView2_4>(), &ICoreWebView2_4::add_FrameCreated,
            &ICoreWebView2_4::remove_FrameCreated,
            callback<ICoreWebView2FrameCreatedEventHandler>(
                [this](ICoreWebView2*, ICoreWebView2FrameCreatedEventArgs* args) {
                  ComPtr<ICoreWebView2Frame> frame;
                  args->get_Frame(frame.put());
                  add(subscribe(
                          frame.query<ICoreWebView2Frame2>(),
                          &ICoreWebView2Frame2::add_NavigationStarting,
                          &ICoreWebView2Frame2::remove_NavigationStarting,
                          callback<ICoreWebView2FrameNavigationStartingEventHandler>(
                              [](ICoreWebView2Frame*, ICoreWebView2NavigationStartingEventArgs* a) {
                                const std::string uri =
                                    read_string(*a,
                                                &ICoreWebView2NavigationStartingEventArgs::get_Uri,
                                                "uri")
                                        .value_or("");
                                if (!uri.starts_with("https:") && !uri.starts_with("http:")) {
                                  a->put_Cancel(TRUE);
                                }
                                return S_OK;
                              }),
                          "frame NavigationStarting"),
                      "add frame NavigationStarting");
                  return S_OK;
                }),
            "FrameCreated"),
        "add FrameCreated");
  }

  void end_on_close_request() {
    add(subscribe(
            webview, &ICoreWebView2::add_WindowCloseRequested,
            &ICoreWebView2::remove_WindowCloseRequested,
            callback<ICoreWebView2WindowCloseRequestedEventHandler>([](ICoreWebView2*, IUnknown*) {
              // Posts WM_QUIT, which ends serve's GetMessageW loop.
              PostQuitMessage(0);
              return S_OK;
            }),
            "WindowCloseRequested"),
        "add WindowCloseRequested");
  }

  void count_focus() {
    add(subscribe(controller, &ICoreWebView2Controller::add_GotFocus,
                  &ICoreWebView2Controller::remove_GotFocus,
                  callback<ICoreWebView2FocusChangedEventHandler>(
                      [this](ICoreWebView2Controller* sender, IUnknown*) {
                        // A GotFocus from any other sender adds 100, so the_rest's expectation of
                        // exactly 1 fails if the sender is not this host's controller.
                        focus_events += sender == controller.get() ? 1 : 100;
                        return S_OK;
                      }),
                  "GotFocus"),
        "add GotFocus");
  }

  // The controller needs the environment and window, and every handler but count_focus subscribes
  // on the webview taken from the controller; a failure before the handlers returns false, so main
  // skips the cases that need the host.
  bool start(CreateEnvironmentWithOptions create) {
    environment = create_environment(create);
    expect(static_cast<bool>(environment), "the environment is created");
    if (!environment) {
      return false;
    }
    window = make_window();
    controller = create_controller(environment, window);
    expect(static_cast<bool>(controller), "the controller is created");
    if (!controller) {
      return false;
    }
    controller->get_CoreWebView2(webview.put());
    handle_navigation_starting();
    handle_new_windows();
    handle_web_messages();
    serve_assets();
    guard_frames();
    end_on_close_request();
    count_focus();
    return true;
  }
};

void environment_and_controller(Host& host) {
  const json state = command({{"op", "state"}});
  // The first environment recorded is the one Host::start made, with the options
  // create_environment passed.
  const json& environment = state["environments"][0];
  expect_equal(environment["arguments"], "--autoplay-policy=no-user-gesture-required",
               "the engine arguments");
  expect_equal(environment["language"], "de-DE", "the language");
  expect_equal(environment["browser_extensions"], false, "browser extensions");
  expect_equal(environment["target_version"], to_utf8(QEL_WEBVIEW2_TARGET_VERSION).value(),
               "the target runtime version");
  expect_equal(environment["user_data_folder"],
               "C:\\users\\test\\AppData\\Local\\qel-test\\EBWebView", "the user data folder");

  RECT client{};
  GetClientRect(host.window, &client);
  json view = webview_state(1);
  // A new controller's bounds are expected to cover the window's whole client area, from 0, 0 to
  // its right and bottom.
  expect_equal(view["bounds"], json{0, 0, client.right, client.bottom},
               "a new controller fills its window's client area");
  host.controller->put_Bounds(RECT{0, 0, 640, 360});
  RECT bounds{};
  host.controller->get_Bounds(&bounds);
  expect_equal(json{bounds.left, bounds.top, bounds.right, bounds.bottom}, json{0, 0, 640, 360},
               "the bounds read back");
  expect_equal(webview_state(1)["bounds"], json{0, 0, 640, 360}, "the bounds the engine holds");

  ComPtr<ICoreWebView2Settings> settings;
  host.webview->get_Settings(settings.put());
  settings->put_AreDevToolsEnabled(FALSE);
  settings.query<ICoreWebView2Settings2>()->put_UserAgent(L"qel test agent");
  host.controller.query<ICoreWebView2Controller2>()->put_DefaultBackgroundColor({0, 10, 20, 30});
  view = webview_state(1);
  expect_equal(view["settings"]["AreDevToolsEnabled"], false, "a setting put");
  expect_equal(view["settings"]["IsWebMessageEnabled"], true, "a setting left at its default");
  expect_equal(view["settings"]["UserAgent"], "qel test agent", "the user agent");
  expect_equal(view["background"], json{10, 20, 30, 0}, "the background colour (R, G, B, A)");
}

void navigations(Host& host) {
  host.webview->Navigate(L"https://example.test/start");
  expect(pump_until([] { return webview_state(1)["navigations"].size() == 1; }),
         "Navigate starts a navigation from the event loop");
  expect_equal(webview_state(1)["source"], "https://example.test/start", "the source after it");
  CoTaskString source;
  host.webview->get_Source(source.put());
  expect_equal(text(source.view()), "https://example.test/start", "get_Source");

  json record = command({{"op", "navigate"}, {"webview", 1}, {"uri", "https://blocked.test/x"}});
  expect_equal(record["cancelled"], true, "a navigation the handler cancels");
  expect_equal(webview_state(1)["source"], "https://example.test/start",
               "a cancelled navigation leaves the document");
  record = command({{"op", "navigate"},
                    {"webview", 1},
                    {"uri", "https://example.test/next"},
                    {"redirect", true}});
  expect_equal(record["cancelled"], false, "a navigation the handler lets through");
  // The last entry of started is the address the handler read for this navigation.
  expect_equal(host.started.back(), "https://example.test/next", "the address the handler read");

  // The asset host's document is expected from the WebResourceRequested handler, with the status
  // and body serve_assets gives.
  record = command(
      {{"op", "navigate"}, {"webview", 1}, {"uri", "http://qel-shell.localhost/index.html"}});
  expect_equal(record["document"]["response"]["status"], 200,
               "the asset host's document comes from the resource handler");
  expect_equal(record["document"]["response"]["body"], "<p>start</p>", "its content");
}

void new_windows(Host& host) {
  json outcome =
      command({{"op", "new_window"},
               {"webview", 1},
               {"uri", "https://example.test/popup"},
               {"features", {{"left", 10}, {"top", 20}, {"width", 400}, {"height", 300}}}});
  expect_equal(outcome["handled"], true, "a deferred new-window request is handled");
  expect_equal(outcome["new_window"], 2, "the webview handed back");
  expect_equal(host.last_new_window["width"], 400, "the requested features reach the handler");
  expect_equal(host.last_new_window["from_iframe"], false, "a request of the top document");
  // Loading the address into the new webview happens later, so the check pumps until its
  // navigation is recorded.
  expect(pump_until([] { return webview_state(2)["navigations"].size() == 1; }),
         "the engine loads the requested address into the new webview");
  const json popup = webview_state(2);
  expect_equal(popup["source"], "https://example.test/popup", "the new webview's address");
  expect_equal(popup["opener"], 1, "the new webview's opener");

  // The "deny" address from a named iframe, with no features: handled with no new window,
  // from_iframe true and width null.
  outcome = command({{"op", "new_window"},
                     {"webview", 1},
                     {"uri", "https://deny.test/"},
                     {"frame", {{"name", "ad"}, {"source", "https://ads.test/frame"}}}});
  expect_equal(outcome, json{{"handled", true}, {"new_window", nullptr}},
               "a refused request opens nothing");
  expect_equal(host.last_new_window["from_iframe"], true, "a request from an iframe");
  expect_equal(host.last_new_window["width"], nullptr, "a request without a size");

  // The reuse request's outcome is not checked, only what the handler recorded when it offered
  // webview 1.
  command({{"op", "new_window"}, {"webview", 1}, {"uri", "https://example.test/reuse"}});
  expect_equal(host.last_new_window["reuse_result"], static_cast<long>(E_INVALIDARG),
               "a webview that has navigated cannot answer a request");
}

void web_messages(Host& host) {
  // Counted first, so replies posted earlier in the run do not affect the check for exactly one
  // more.
  const int before = static_cast<int>(webview_state(1)["posted"].size());
  json delivered = command({{"op", "web_message"},
                            {"webview", 1},
                            {"source", "https://example.test/next"},
                            {"json", R"({"operation":"ping","id":7})"}});
  expect_equal(delivered["delivered"], true, "a web message is delivered");
  json posted = webview_state(1)["posted"];
  expect_equal(static_cast<int>(posted.size()), before + 1, "the handler's reply reaches the page");
  expect_equal(json::parse(posted.back()["json"].get<std::string>()),
               json{{"source", "https://example.test/next"},
                    {"message", {{"operation", "ping"}, {"id", 7}}},
                    {"is_text", false}},
               "the reply carries the sender's address and message");
  command({{"op", "web_message"},
           {"webview", 1},
           {"source", "https://example.test/next"},
           {"json", R"("plain text")"}});
  posted = webview_state(1)["posted"];
  expect_equal(json::parse(posted.back()["json"].get<std::string>())["is_text"], true,
               "a string message reads as text");

  ComPtr<ICoreWebView2Settings> settings;
  host.webview->get_Settings(settings.put());
  settings->put_IsWebMessageEnabled(FALSE);
  delivered = command(
      {{"op", "web_message"}, {"webview", 1}, {"source", "https://example.test/"}, {"json", "{}"}});
  expect_equal(delivered["delivered"], false, "no message arrives while web messages are off");
  settings->put_IsWebMessageEnabled(TRUE);
  expect(host.webview->PostWebMessageAsJson(L"{not json") == E_INVALIDARG,
         "PostWebMessageAsJson refuses text that is not JSON");
}

void resources() {
  json answer = command(
      {{"op", "resource"}, {"webview", 1}, {"uri", "http://qel-shell.localhost/missing.js"}});
  expect_equal(answer["response"]["status"], 404, "an asset that does not exist");
  answer = command({{"op", "resource"}, {"webview", 1}, {"uri", "https://example.test/app.js"}});
  expect_equal(answer["filtered"], false, "another host's requests never reach the handler");
}

void frames() {
  const json created = command({{"op", "frame"}, {"webview", 1}, {"name", "embed"}});
  const int frame = created["frame"].get<int>();
  expect_equal(
      command(
          {{"op", "frame_navigate"}, {"frame", frame}, {"uri", "file:///C:/secret"}})["cancelled"],
      true, "an iframe's navigation the frame handler cancels");
  expect_equal(command({{"op", "frame_navigate"},
                        {"frame", frame},
                        {"uri", "https://example.test/e"}})["cancelled"],
               false, "an iframe's navigation it lets through");
}

void the_rest(Host& host) {
  command({{"op", "focus"}, {"webview", 1}, {"got", true}});
  expect_equal(host.focus_events, 1, "GotFocus reaches the controller's handler");
  expect(SUCCEEDED(host.webview.query<ICoreWebView2_16>()->ShowPrintUI(
             COREWEBVIEW2_PRINT_DIALOG_KIND_BROWSER)),
         "ShowPrintUI");
  expect_equal(webview_state(1)["print_dialogs"], 1, "the print dialog was asked for");

  // Registrations end with their owner.
  const auto counted = [] { return webview_state(1)["handlers"]["NavigationStarting"]; };
  expect_equal(counted(), 1, "one NavigationStarting handler");
  // Clearing the registrations ends every host handler at once, so afterwards the blocked address
  // is no longer cancelled; later cases cannot rely on them.
  host.registrations.clear();
  expect_equal(counted(), 0, "none once its registration is gone");
  expect_equal(
      command({{"op", "navigate"}, {"webview", 1}, {"uri", "https://blocked.test/"}})["cancelled"],
      false, "nothing cancels a navigation then");
  expect_equal(command({{"op", "state"}})["unimplemented"], json::array(),
               "the calls made are all ones the stand-in supports");
}

// The engine's calls belong to the thread that made the environment, and the engine reports
// each kind of process failure to the webviews it concerns.
void threads_and_process_failures(Host& host) {
  HRESULT from_another = S_OK;
  // Joined before from_another is read, since the lambda writes it by reference.
  std::thread([&] { from_another = host.webview->Navigate(L"https://example.test/"); }).join();
  expect_equal(static_cast<long>(from_another), static_cast<long>(RPC_E_WRONG_THREAD),
               "a call from another thread is refused");
  expect_equal(command({{"op", "state"}})["failures"]["wrong_thread"],
               json::array({"ICoreWebView2::Navigate"}), "and recorded");

  std::vector<int> kinds;
  // This registration is local, so its handler stays subscribed until the function returns; the
  // host's own ones were cleared in the_rest.
  auto registration = subscribe(host.webview, &ICoreWebView2::add_ProcessFailed,
                                &ICoreWebView2::remove_ProcessFailed,
                                callback<ICoreWebView2ProcessFailedEventHandler>(
                                    [&](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                                      COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
                                      args->get_ProcessFailedKind(&kind);
                                      kinds.push_back(static_cast<int>(kind));
                                      return S_OK;
                                    }),
                                "ProcessFailed");
  expect(registration.has_value(), "ProcessFailed can be followed");
  // Raised in this order on webview 1; the handler collects the kinds in the order it is told.
  for (const char* kind : {"render_exited", "render_unresponsive", "gpu_exited"}) {
    command({{"op", "process_failed"}, {"webview", 1}, {"kind", kind}});
  }
  expect_equal(kinds,
               std::vector<int>{COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED,
                                COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE,
                                COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED},
               "the kinds the handler was told");
}

void failures_of_the_engine(CreateEnvironmentWithOptions create) {
  SetEnvironmentVariableW(L"QEL_STAND_IN_ENVIRONMENT_ERROR", L"0x80070002");
  HRESULT returned = S_OK;
  const auto environment = create_environment(create, &returned);
  SetEnvironmentVariableW(L"QEL_STAND_IN_ENVIRONMENT_ERROR", nullptr);
  // environment is empty because create_environment does not wait on a failed call, and the code
  // from the variable is expected to equal HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND).
  expect(!environment && returned == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
         "an engine that is missing fails the environment's creation");
  // check turns a failing HRESULT into an error text with the given prefix and the code in
  // parentheses, and S_OK into a value.
  const auto checked = check(returned, "cannot start the WebView2 engine");
  expect(!checked && checked.error().starts_with("cannot start the WebView2 engine: ") &&
             checked.error().ends_with("(0x80070002)"),
         "the failure's text: " + (checked ? std::string() : checked.error()));
  expect(check(S_OK, "anything").has_value(), "success is no failure");
}

// One host, "ready" printed once its handlers are in place, then messages until WM_QUIT from the
// close-request handler; requiring a result above 0 also stops the loop on GetMessageW's error
// value -1.
int serve(CreateEnvironmentWithOptions create) {
  Host host;
  if (!host.start(create)) {
    return 1;
  }
  std::cout << "ready" << std::endl;
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // COM is set up as a single-threaded apartment before the loader is loaded.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // load_loader yields the engine's environment creation function; without it nothing can run and
  // the program ends with status 1.
  const auto create = load_loader();
  if (!create) {
    std::cout << "FAILED: " << create.error() << std::endl;
    return 1;
  }
  if (argc == 2 && std::string(argv[1]) == "serve") {
    return serve(*create);
  }
  Host host;
  // The cases share one host and run in order: navigations leaves webview 1 navigated for
  // new_windows' reuse check, and the_rest clears the host's handlers, so it comes after every
  // case that uses them.
  if (host.start(*create)) {
    environment_and_controller(host);
    navigations(host);
    new_windows(host);
    web_messages(host);
    resources();
    frames();
    the_rest(host);
    threads_and_process_failures(host);
  }
  // Runs even when the host could not start, since it makes an environment of its own.
  failures_of_the_engine(*create);
  return summary();
}
