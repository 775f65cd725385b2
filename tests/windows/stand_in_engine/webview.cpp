#include "tests/windows/stand_in_engine/webview.hpp"

#include "tests/windows/stand_in_engine/failures.hpp"

#include <algorithm>

namespace qel::stand_in {
namespace {

// The filter language of AddWebResourceRequestedFilter: '*' stands for any run of characters.
bool matches(std::wstring_view pattern, std::wstring_view text) {
  // An empty pattern matches only empty text. A star tries every split of the text. For example,
  // "a*c" against "abbc": the "a" matches, then the star tries skipping 0 letters ("bbc" against
  // "c", which fails), then 1, then 2, where "c" against "c" matches.
  if (pattern.empty()) {
    return text.empty();
  }
  if (pattern.front() == L'*') {
    for (std::size_t skip = 0; skip <= text.size(); ++skip) {
      if (matches(pattern.substr(1), text.substr(skip))) {
        return true;
      }
    }
    return false;
  }
  // Every other character must match exactly, with case, and the pattern must cover the whole
  // text.
  return !text.empty() && pattern.front() == text.front() &&
         matches(pattern.substr(1), text.substr(1));
}

json rect(const RECT& r) {
  // A RECT becomes the array [left, top, right, bottom].
  return {r.left, r.top, r.right, r.bottom};
}

}  // namespace

// --- settings and frames ------------------------------------------------------------------

json Settings::state() const {
  json flags = json::object();
  // Reports exactly these fourteen flags, each read through flag(), plus the user agent.
  for (const char* name :
       {"IsScriptEnabled", "IsWebMessageEnabled", "AreDefaultScriptDialogsEnabled",
        "IsStatusBarEnabled", "AreDevToolsEnabled", "AreDefaultContextMenusEnabled",
        "AreHostObjectsAllowed", "IsZoomControlEnabled", "IsBuiltInErrorPageEnabled",
        "AreBrowserAcceleratorKeysEnabled", "IsPasswordAutosaveEnabled", "IsGeneralAutofillEnabled",
        "IsPinchZoomEnabled", "IsSwipeNavigationEnabled"}) {
    flags[name] = flag(name);
  }
  flags["UserAgent"] = narrow(user_agent_);
  return flags;
}

bool Frame::navigate(const std::wstring& uri, bool user) {
  // A frame navigation raises only NavigationStarting and records whether a handler cancelled it.
  // No completion events follow, and the return value is that cancellation.
  const auto args = make<NavigationStartingArgs>(uri, user, false, ++next_navigation_);
  navigation_starting_.raise(static_cast<ICoreWebView2Frame*>(this), args.get());
  navigations_.push_back({{"uri", narrow(uri)}, {"cancelled", args->cancelled()}});
  return args->cancelled();
}

void Frame::destroy() {
  // The flag is set before the event, so a handler that reads the frame's state already sees it as
  // destroyed.
  destroyed_flag_ = true;
  destroyed_.raise(static_cast<ICoreWebView2Frame*>(this), static_cast<IUnknown*>(nullptr));
}

json Frame::state() const {
  return {{"id", id_},
          {"name", narrow(name_)},
          {"destroyed", destroyed_flag_},
          {"navigations", navigations_},
          {"navigation_handlers", navigation_starting_.size()},
          {"web_message_handlers", web_message_received_.size()}};
}

// --- the webview -------------------------------------------------------------------------

WebView::WebView(ComPtr<Environment> environment, HWND parent_window, bool in_private,
                 std::wstring profile)
    : parent(parent_window),
      environment_(std::move(environment)),
      settings_(make<Settings>(std::wstring(L"Mozilla/5.0 (Windows NT 10.0; Win64; x64) "
                                            L"AppleWebKit/537.36 (KHTML, like Gecko) "
                                            L"Chrome/142.0.0.0 Safari/537.36 Edg/142.0.0.0"))),
      in_private_(in_private),
      profile_(std::move(profile)) {}

HRESULT WebView::Navigate(LPCWSTR uri) {
  // The checks run in order: thread, then null address, then closed webview. The address is
  // recorded as requested only after all three pass.
  if (!on_engine_thread("ICoreWebView2::Navigate")) {
    return RPC_E_WRONG_THREAD;
  }
  if (uri == nullptr) {
    return E_INVALIDARG;
  }
  if (closed) {
    return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  }
  requested_.emplace_back(uri);
  // The engine starts the navigation later, from its event loop.
  ComPtr<WebView> self = ComPtr<WebView>::retain(this);
  Engine::get().post([self, target = std::wstring(uri)] {
    self->navigate(target, false, false, nullptr, [](const json&) {});
  });
  return S_OK;
}

void WebView::navigate(const std::wstring& uri, bool user, bool redirect, json response,
                       const Reply& done) {
  // Navigation ids rise from 1 for each webview. The same id goes to the starting, content-loading
  // and completed args of this navigation.
  const UINT64 id = ++next_navigation_;
  const auto args = make<NavigationStartingArgs>(uri, user, redirect, id);
  navigation_starting_.raise(static_cast<ICoreWebView2*>(this), args.get());
  json record = {{"uri", narrow(uri)},
                 {"id", id},
                 {"user_initiated", user},
                 {"redirect", redirect},
                 {"cancelled", args->cancelled()}};
  if (args->cancelled()) {
    // A cancelled navigation still completes, unsuccessfully.
    const auto completed = make<NavigationCompletedArgs>(
        false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, 0, id);
    // The cancelled completion carries failure, OPERATION_CANCELED and status 0. The source and
    // title stay as they were.
    navigation_completed_.raise(static_cast<ICoreWebView2*>(this), completed.get());
    navigations_.push_back(record);
    done(record);
    return;
  }
  // From Navigate the response is null, so finish_navigation raises no response event and uses
  // status 0.
  record["response"] = std::move(response);
  // The document itself is a resource of the page: filtered requests reach the handler.
  if (filtered(uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT,
               COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT)) {
    ComPtr<WebView> self = ComPtr<WebView>::retain(this);
    request_resource(uri, L"GET", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT,
                     COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT,
                     [self, uri, record, done](json document) mutable {
                       record["document"] = std::move(document);
                       self->finish_navigation(uri, std::move(record), done);
                     });
    return;
  }
  finish_navigation(uri, std::move(record), done);
}

void WebView::finish_navigation(const std::wstring& uri, json record, const Reply& done) {
  const UINT64 id = record["id"].get<UINT64>();
  const json& response = record["response"];
  // A response object without "status" counts as 200. Without a response object the status is 0
  // and the response event is never raised.
  const int status = response.is_object() ? response.value("status", 200) : 0;
  // Captures by reference, which is sound because it is called only before this function returns.
  const auto raise_response = [&] {
    HeaderList headers;
    for (const auto& header : response.value("headers", json::array())) {
      // Each header is a two-element [name, value] array. at() throws when an element is missing.
      headers.emplace_back(widen(header.at(0).get<std::string>()),
                           widen(header.at(1).get<std::string>()));
    }
    // The request goes out without the address's fragment.
    web_resource_response_received_.raise(
        static_cast<ICoreWebView2*>(this),
        make<ResponseReceivedArgs>(make<ResourceRequest>(uri.substr(0, uri.find(L'#')), L"GET"),
                                   make<ResponseView>(status, std::move(headers)))
            .get());
  };
  // The engine promises no order between the response event and the document's content:
  // a test can have the response come after it ("content_first").
  const bool content_first =
      response.is_object() && status != 204 && response.value("content_first", false);
  if (response.is_object() && !content_first) {
    raise_response();
    // No content: the navigation ends and the current document stays.
    if (status == 204) {
      navigation_completed_.raise(
          static_cast<ICoreWebView2*>(this),
          make<NavigationCompletedArgs>(true, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 204, id)
              .get());
      navigations_.push_back(record);
      done(record);
      return;
    }
  }
  // source_ changes before SourceChanged is raised, so handlers reading Source see the new
  // address.
  source_ = uri;
  source_changed_.raise(static_cast<ICoreWebView2*>(this), make<SourceChangedArgs>().get());
  content_loading_.raise(static_cast<ICoreWebView2*>(this), make<ContentLoadingArgs>(id).get());
  if (content_first) {
    raise_response();
  }
  // When the response came after the content, it is still raised before completion.
  navigation_completed_.raise(
      static_cast<ICoreWebView2*>(this),
      make<NavigationCompletedArgs>(true, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 200, id).get());
  navigations_.push_back(record);
  done(record);
}

HRESULT WebView::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
  if (!on_engine_thread("ICoreWebView2::AddScriptToExecuteOnDocumentCreated")) {
    return RPC_E_WRONG_THREAD;
  }
  if (script == nullptr) {
    return E_INVALIDARG;
  }
  // Script ids are the strings "1", "2" and so on. The completion handler receives the same string
  // that RemoveScriptToExecuteOnDocumentCreated takes.
  const std::wstring id = std::to_wstring(++next_script_);
  scripts_.emplace_back(id, script);
  if (handler != nullptr) {
    auto held =
        ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::retain(handler);
    // The id is captured by value, so its c_str stays valid during the posted Invoke.
    Engine::get().post([held, id] { held->Invoke(S_OK, id.c_str()); });
  }
  return S_OK;
}

HRESULT WebView::RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) {
  // An unknown id, or a null one (which from() makes empty), matches nothing and still answers
  // S_OK.
  std::erase_if(scripts_, [&](const auto& entry) { return entry.first == from(id); });
  return S_OK;
}

HRESULT WebView::ExecuteScript(LPCWSTR script,
                               ICoreWebView2ExecuteScriptCompletedHandler* handler) {
  if (script == nullptr) {
    return E_INVALIDARG;
  }
  // The script is only recorded and never run. The posted completion always reports the JSON
  // result "null".
  executed_.emplace_back(script);
  if (handler != nullptr) {
    auto held = ComPtr<ICoreWebView2ExecuteScriptCompletedHandler>::retain(handler);
    Engine::get().post([held] { held->Invoke(S_OK, L"null"); });
  }
  return S_OK;
}

HRESULT WebView::PostWebMessageAsJson(LPCWSTR message) {
  if (!on_engine_thread("ICoreWebView2::PostWebMessageAsJson")) {
    return RPC_E_WRONG_THREAD;
  }
  // The message must be valid JSON once converted to UTF-8. The current source is stored as the
  // document it was posted to.
  if (message == nullptr || !json::accept(narrow(message))) {
    return E_INVALIDARG;
  }
  posted_.push_back({{"json", narrow(message)}, {"document", narrow(source_)}});
  return S_OK;
}

HRESULT WebView::PostWebMessageAsString(LPCWSTR message) {
  if (!on_engine_thread("ICoreWebView2::PostWebMessageAsString")) {
    return RPC_E_WRONG_THREAD;
  }
  if (message == nullptr) {
    return E_INVALIDARG;
  }
  posted_.push_back({{"string", narrow(message)}, {"document", narrow(source_)}});
  return S_OK;
}

HRESULT WebView::AddWebResourceRequestedFilter(const LPCWSTR uri,
                                               const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  // The plain form sees the documents' own requests only, not those of workers.
  return AddWebResourceRequestedFilterWithRequestSourceKinds(
      uri, context, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT);
}

HRESULT WebView::RemoveWebResourceRequestedFilter(const LPCWSTR uri,
                                                  const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  return RemoveWebResourceRequestedFilterWithRequestSourceKinds(
      uri, context, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT);
}

HRESULT WebView::AddWebResourceRequestedFilterWithRequestSourceKinds(
    LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) {
  if (uri == nullptr) {
    return E_INVALIDARG;
  }
  filters_.push_back({uri, context, kinds});
  return S_OK;
}

HRESULT WebView::RemoveWebResourceRequestedFilterWithRequestSourceKinds(
    LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) {
  // Removal needs the same address text, context and kinds. Only the first of several identical
  // filters is removed, and none found gives ERROR_NOT_FOUND.
  const auto found = std::find_if(filters_.begin(), filters_.end(), [&](const ResourceFilter& f) {
    return f.uri == from(uri) && f.context == context && f.kinds == kinds;
  });
  if (found == filters_.end()) {
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  }
  filters_.erase(found);
  return S_OK;
}

bool WebView::filtered(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                       COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kind) const {
  return std::any_of(filters_.begin(), filters_.end(), [&](const ResourceFilter& f) {
    // A filter applies when its context is ALL or the same as the request's, when its kinds share
    // a bit with the request's kind, and when its pattern matches the whole address.
    return (f.context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || f.context == context) &&
           (static_cast<unsigned>(f.kinds) & static_cast<unsigned>(kind)) != 0 &&
           matches(f.uri, uri);
  });
}

HRESULT WebView::ShowPrintUI(COREWEBVIEW2_PRINT_DIALOG_KIND kind) {
  // Only the two known dialog kinds are accepted, and each call only adds to the count in state().
  if (kind != COREWEBVIEW2_PRINT_DIALOG_KIND_BROWSER &&
      kind != COREWEBVIEW2_PRINT_DIALOG_KIND_SYSTEM) {
    return E_INVALIDARG;
  }
  ++print_dialogs_;
  return S_OK;
}

void WebView::request_new_window(const std::wstring& uri, bool user, std::wstring name,
                                 const json& features, const ComPtr<FrameInfo>& source_frame,
                                 const Reply& done) {
  // The args are built before the raise, so the resume callback set next can read what the
  // handlers leave in them.
  const auto args = make<NewWindowArgs>(uri, user, std::move(name), features, source_frame);
  ComPtr<WebView> self = ComPtr<WebView>::retain(this);
  args->set_resume([self, args, uri, done] {
    // The outcome reports whether a handler set Handled and the id of any window it supplied. With
    // no window and Handled false, it marks the pop-up the engine would open instead.
    json outcome = {{"handled", args->handled()}, {"new_window", nullptr}};
    if (const auto& window = args->new_window()) {
      auto* target = static_cast<WebView*>(window.get());
      // The window a handler supplied records this webview as its opener.
      target->set_opener(self->id());
      outcome["new_window"] = target->id();
      // The engine loads the requested address into the window it was given.
      ComPtr<WebView> held = ComPtr<WebView>::retain(target);
      // The load into the new window is posted, so it starts only after this request's reply.
      Engine::get().post(
          [held, uri] { held->navigate(uri, false, false, nullptr, [](const json&) {}); });
    } else if (!args->handled()) {
      // Unhandled, the engine would open a browser pop-up of its own.
      outcome["engine_popup"] = true;
    }
    done(outcome);
  });
  new_window_requested_.raise(static_cast<ICoreWebView2*>(this), args.get());
  // Runs only after the raise has returned, so every handler has already seen and changed the
  // args.
  args->handlers_ran();
}

HRESULT NewWindowArgs::put_NewWindow(ICoreWebView2* window) {
  if (window == nullptr) {
    // Passing null clears a window set by an earlier handler.
    new_window_ = nullptr;
    return S_OK;
  }
  // Only a webview of the stand-in, from the same engine, that has never navigated.
  ComPtr<ICoreWebView2_29> probe;
  // Accepts only a window that answers ICoreWebView2_29 and whose fresh() is true. Anything else
  // is refused with E_INVALIDARG and leaves the earlier choice in place.
  if (FAILED(window->QueryInterface(IID_ICoreWebView2_29, reinterpret_cast<void**>(probe.put()))) ||
      !static_cast<WebView*>(probe.get())->fresh()) {
    return E_INVALIDARG;
  }
  new_window_ = ComPtr<ICoreWebView2>::retain(window);
  return S_OK;
}

json WebView::deliver_web_message(std::wstring source, std::wstring json_text) {
  // With web messages turned off, no handler is raised and the reply says "delivered": false.
  if (!settings_->flag("IsWebMessageEnabled")) {
    return {{"delivered", false}};
  }
  std::optional<std::wstring> text;
  const json parsed = json::parse(narrow(json_text), nullptr, false);
  // The string form exists only when the JSON is a string. For example, the text "hi" in quotes
  // gives hi, while 42 or an object gives none.
  if (parsed.is_string()) {
    text = widen(parsed.get<std::string>());
  }
  const auto args = make<WebMessageArgs>(std::move(source), std::move(json_text), std::move(text));
  web_message_received_.raise(static_cast<ICoreWebView2*>(this), args.get());
  // "delivered" means at least one handler was still registered once the raise finished.
  return {{"delivered", !web_message_received_.empty()}};
}

void WebView::request_resource(std::wstring uri, std::wstring method,
                               COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                               COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kind,
                               const Reply& done) {
  // A request that no filter covers skips the event and replies "filtered": false.
  if (!filtered(uri, context, kind)) {
    done({{"filtered", false}});
    return;
  }
  const auto args = make<ResourceRequestedArgs>(
      make<ResourceRequest>(std::move(uri), std::move(method)), context, kind);
  args->set_resume([args, done] {
    // The reply is the handler's response, or null when none was set, with "filtered": true added.
    json answer = args->response();
    answer["filtered"] = true;
    done(answer);
  });
  web_resource_requested_.raise(static_cast<ICoreWebView2*>(this), args.get());
  args->handlers_ran();
}

int WebView::create_frame(std::wstring name) {
  const auto frame = make<Frame>(std::move(name));
  // The id comes from the engine and is set before FrameCreated, so handlers see it. frames_ keeps
  // only ids, and state() looks each one up again.
  const int id = Engine::get().add_frame(frame);
  frame->set_id(id);
  frames_.push_back(id);
  frame_created_.raise(
      static_cast<ICoreWebView2*>(this),
      make<FrameCreatedArgs>(ComPtr<ICoreWebView2Frame>::retain(frame.get())).get());
  return id;
}

void WebView::set_title(std::wstring title) {
  title_ = std::move(title);
  // Title, fullscreen and close events carry null args. Their value is set before the raise, so
  // handlers read the new one.
  document_title_changed_.raise(static_cast<ICoreWebView2*>(this), static_cast<IUnknown*>(nullptr));
}

void WebView::set_fullscreen(bool fullscreen) {
  fullscreen_ = fullscreen;
  fullscreen_changed_.raise(static_cast<ICoreWebView2*>(this), static_cast<IUnknown*>(nullptr));
}

void WebView::request_close() {
  window_close_requested_.raise(static_cast<ICoreWebView2*>(this), static_cast<IUnknown*>(nullptr));
}

json WebView::state() const {
  json scripts = json::array();
  for (const auto& [id, script] : scripts_) {
    scripts.push_back(narrow(script));
  }
  json executed = json::array();
  for (const auto& script : executed_) {
    executed.push_back(narrow(script));
  }
  json filters = json::array();
  for (const auto& f : filters_) {
    filters.push_back({{"uri", narrow(f.uri)},
                       {"context", static_cast<int>(f.context)},
                       {"kinds", static_cast<unsigned>(f.kinds)}});
  }
  json requested = json::array();
  for (const auto& uri : requested_) {
    requested.push_back(narrow(uri));
  }
  json frames = json::array();
  for (const int id : frames_) {
    // A frame the engine no longer finds is left out of the list.
    if (const Frame* frame = Engine::get().frame(id)) {
      frames.push_back(frame->state());
    }
  }
  json window = nullptr;
  // "window" stays null once the parent handle no longer names a window.
  if (IsWindow(parent)) {
    RECT outer{};
    RECT client{};
    GetWindowRect(parent, &outer);
    GetClientRect(parent, &client);
    window = {{"rect", rect(outer)},
              {"client", {client.right - client.left, client.bottom - client.top}},
              {"visible", IsWindowVisible(parent) != FALSE},
              {"style", static_cast<unsigned long>(GetWindowLongPtrW(parent, GWL_STYLE))}};
  }
  return {{"id", id_},
          {"environment", environment_->id()},
          {"source", narrow(source_)},
          {"title", narrow(title_)},
          {"closed", closed},
          {"visible", visible},
          {"bounds", rect(bounds)},
          {"zoom", zoom},
          {"background", {background.R, background.G, background.B, background.A}},
          {"in_private", in_private_},
          {"profile", narrow(profile_)},
          {"parent", reinterpret_cast<std::uintptr_t>(parent)},
          {"window", window},
          {"opener", opener_},
          {"settings", settings_->state()},
          {"scripts", scripts},
          {"executed", executed},
          {"filters", filters},
          {"requested", requested},
          {"navigations", navigations_},
          {"posted", posted_},
          {"frames", frames},
          {"print_dialogs", print_dialogs_},
          {"focus_moves", focus_moves},
          {"parent_moves", parent_moves},
          {"handlers",
           {{"NavigationStarting", navigation_starting_.size()},
            {"NavigationCompleted", navigation_completed_.size()},
            {"NewWindowRequested", new_window_requested_.size()},
            {"WebMessageReceived", web_message_received_.size()},
            {"WebResourceRequested", web_resource_requested_.size()},
            {"FrameCreated", frame_created_.size()},
            {"GotFocus", got_focus_.size()},
            {"LostFocus", lost_focus_.size()}}}};
}

// --- the environment ---------------------------------------------------------------------

HRESULT Environment::create_controller(
    HWND parent, bool in_private, const std::wstring& profile,
    ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  // The checks run in order: thread, then null handler, then parent window, all before any failure
  // a test planned is used up.
  if (!on_engine_thread("ICoreWebView2Environment::CreateCoreWebView2Controller")) {
    return RPC_E_WRONG_THREAD;
  }
  if (handler == nullptr) {
    return E_POINTER;
  }
  if (!IsWindow(parent)) {
    return E_INVALIDARG;
  }
  auto held = ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::retain(handler);
  // An engine whose browser process has gone makes nothing; a test may have creation fail.
  if (const auto failure = controller_failure(*this); failure.has_value()) {
    if (failure->at_once) {
      return failure->error;
    }
    // A failure that is not at_once still answers S_OK and then reaches the handler as a posted
    // error with a null controller.
    Engine::get().post([held, error = failure->error] { held->Invoke(error, nullptr); });
    return S_OK;
  }
  auto self = ComPtr<Environment>::retain(this);
  // The lambda copies the profile string, since it runs after this call has returned.
  Engine::get().post([held, self, parent, in_private, profile] {
    auto view = make<WebView>(self, parent, in_private, profile);
    view->set_id(Engine::get().add_view(view));
    RECT client{};
    GetClientRect(parent, &client);
    // A new webview's bounds start as the parent's client area at the moment the webview is made.
    view->bounds = client;
    const auto controller = make<Controller>(view);
    // The webview is registered with the engine before the handler gets its controller, so
    // commands can already reach it by id.
    held->Invoke(S_OK, controller.get());
  });
  return S_OK;
}

HRESULT Environment::CreateCoreWebView2ControllerWithOptions(
    HWND parent, ICoreWebView2ControllerOptions* options,
    ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  bool in_private = false;
  std::wstring profile;
  if (options != nullptr) {
    BOOL flag = FALSE;
    // Neither getter's result is checked, and in_private stays false unless the flag comes back
    // nonzero.
    options->get_IsInPrivateModeEnabled(&flag);
    in_private = flag != FALSE;
    runtime::webview2::CoTaskString name;
    options->get_ProfileName(name.put());
    profile = name.view();
  }
  return create_controller(parent, in_private, profile, handler);
}

HRESULT Environment::CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                               LPCWSTR headers,
                                               ICoreWebView2WebResourceResponse** response) {
  // The content stream is retained, and a null reason or null headers become empty strings.
  // give_object adds the caller's reference before make's own reference is released on return.
  return give_object(
      make<ResourceResponse>(ComPtr<IStream>::retain(content), status, from(reason), from(headers)),
      response);
}

HRESULT Environment::get_BrowserVersionString(LPWSTR* value) {
  return give(kStandInVersion, value);
}

// --- responses -----------------------------------------------------------------------------

json ResourceResponse::describe() const {
  std::string body;
  if (content_) {
    LARGE_INTEGER start{};
    // The stream is rewound so the whole body is read whatever its position, then read 4096 bytes
    // at a time until a read fails or returns nothing.
    content_->Seek(start, STREAM_SEEK_SET, nullptr);
    char buffer[4096];
    ULONG read = 0;
    while (SUCCEEDED(content_->Read(buffer, sizeof buffer, &read)) && read > 0) {
      body.append(buffer, read);
    }
  }
  return {{"status", status_},
          {"reason", narrow(reason_)},
          {"headers", narrow(headers_)},
          {"body", body},
          {"length", body.size()}};
}

json ResourceRequestedArgs::response() const {
  if (!response_) {
    // No response set by any handler gives "response": null.
    return {{"response", nullptr}};
  }
  // Only the stand-in's own responses can be read back.
  return {{"response", static_cast<const ResourceResponse*>(response_.get())->describe()}};
}

}  // namespace qel::stand_in
