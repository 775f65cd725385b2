// The stand-in's environment, controllers, webviews, settings and frames. They show nothing;
// they keep what the backend asked of them and raise the events a test asks for.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/windows/stand_in_engine/args.hpp"
#include "tests/windows/stand_in_engine/engine.hpp"
#include "tests/windows/stand_in_engine/event_list.hpp"
#include "tests/windows/stand_in_engine/failures.hpp"
#include "tests/windows/stand_in_engine/object.hpp"

namespace qel::stand_in {

// Keeps the settings exactly as the backend wrote them. The flag accessors share one map keyed by
// property name, and a name never written falls back to flag's defaults.
class Settings final : public Object<ICoreWebView2Settings9> {
 public:
  // The user agent starts as the creator passed it and is replaced whole by each put_UserAgent.
  explicit Settings(std::wstring user_agent) : user_agent_(std::move(user_agent)) {}
// Each flag expands to a getter and setter pair. #Name turns the property name into the map key,
// so get_IsScriptEnabled and put_IsScriptEnabled both use "IsScriptEnabled". The setter folds any
// nonzero BOOL, such as 2, to true.
#define QEL_STAND_IN_FLAG(Name)                                \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) override { \
    return give_value<BOOL>(flag(#Name), value);               \
  }                                                            \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override {  \
    flags_[#Name] = value != FALSE;                            \
    return S_OK;                                               \
  }
  // There are fourteen independent flags: writing one never changes what another reads.
  QEL_STAND_IN_FLAG(IsScriptEnabled)
  QEL_STAND_IN_FLAG(IsWebMessageEnabled)
  QEL_STAND_IN_FLAG(AreDefaultScriptDialogsEnabled)
  QEL_STAND_IN_FLAG(IsStatusBarEnabled)
  QEL_STAND_IN_FLAG(AreDevToolsEnabled)
  QEL_STAND_IN_FLAG(AreDefaultContextMenusEnabled)
  QEL_STAND_IN_FLAG(AreHostObjectsAllowed)
  QEL_STAND_IN_FLAG(IsZoomControlEnabled)
  QEL_STAND_IN_FLAG(IsBuiltInErrorPageEnabled)
  QEL_STAND_IN_FLAG(AreBrowserAcceleratorKeysEnabled)
  QEL_STAND_IN_FLAG(IsPasswordAutosaveEnabled)
  QEL_STAND_IN_FLAG(IsGeneralAutofillEnabled)
  QEL_STAND_IN_FLAG(IsPinchZoomEnabled)
  QEL_STAND_IN_FLAG(IsSwipeNavigationEnabled)
#undef QEL_STAND_IN_FLAG
  HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* value) override {
    return give(user_agent_, value);
  }
  HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR value) override {
    user_agent_ = from(value);
    return S_OK;
  }

  // The engine's defaults: everything on but password saving and autofill's passwords.
  bool flag(const std::string& name) const {
    // Before any put, flag("IsGeneralAutofillEnabled") is true and
    // flag("IsPasswordAutosaveEnabled") is false. After put_IsPasswordAutosaveEnabled(TRUE), the
    // map entry wins and it reads true. A name not in the list also reads true.
    const auto found = flags_.find(name);
    return found != flags_.end() ? found->second : name != "IsPasswordAutosaveEnabled";
  }
  json state() const;

 private:
  // Holds only the names that have been put; an absent name means the default applies.
  std::map<std::string, bool> flags_;
  std::wstring user_agent_;
};

// An iframe a test creates. It keeps its name and id, whether it has been destroyed, and the
// navigations it started. It also holds the handler lists the backend registers on the frame.
class Frame final : public Object<ICoreWebView2Frame2> {
 public:
  explicit Frame(std::wstring name) : name_(std::move(name)) {}
  // The id stays 0 until the creator assigns one after constructing the frame.
  void set_id(int id) { id_ = id; }
  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* value) override { return give(name_, value); }
  HRESULT STDMETHODCALLTYPE add_Destroyed(ICoreWebView2FrameDestroyedEventHandler* handler,
                                          EventRegistrationToken* token) override {
    return destroyed_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_Destroyed(EventRegistrationToken token) override {
    return destroyed_.remove(token);
  }
  HRESULT STDMETHODCALLTYPE IsDestroyed(BOOL* value) override {
    // Reads destroyed_flag_, which is false from construction.
    return give_value<BOOL>(destroyed_flag_, value);
  }
  HRESULT STDMETHODCALLTYPE
  add_NavigationStarting(ICoreWebView2FrameNavigationStartingEventHandler* handler,
                         EventRegistrationToken* token) override {
    return navigation_starting_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override {
    return navigation_starting_.remove(token);
  }
  HRESULT STDMETHODCALLTYPE
  add_WebMessageReceived(ICoreWebView2FrameWebMessageReceivedEventHandler* handler,
                         EventRegistrationToken* token) override {
    return web_message_received_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override {
    return web_message_received_.remove(token);
  }

  // The iframe starts loading the address; answers whether a handler cancelled it.
  bool navigate(const std::wstring& uri, bool user);
  void destroy();
  json state() const;

 private:
  int id_ = 0;
  std::wstring name_;
  bool destroyed_flag_ = false;
  // Counter for this frame's navigations, starting at 0. It is kept apart from the webview's own
  // counter.
  UINT64 next_navigation_ = 0;
  // Records of the navigations this frame started, in order.
  std::vector<json> navigations_;
  EventList<ICoreWebView2FrameDestroyedEventHandler> destroyed_;
  EventList<ICoreWebView2FrameNavigationStartingEventHandler> navigation_starting_;
  EventList<ICoreWebView2FrameWebMessageReceivedEventHandler> web_message_received_;
};

// One web-resource filter registration: the uri, context and kinds triple that the Add calls
// receive.
struct ResourceFilter {
  std::wstring uri;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
  COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds;
};

// Declared ahead so WebView can hold a ComPtr to it; the full class follows the controller types.
class Environment;

// Holds the view's state and event lists, which the backend reaches through the COM interface. It
// also holds the controller's fields, which Controller reads and writes directly. Tests drive it
// through navigate, request_new_window and the other non-COM methods, which raise events on the
// lists below.
class WebView final : public Object<ICoreWebView2_29> {
 public:
  // The environment is held by a counted pointer, so it stays alive at least as long as the view.
  WebView(ComPtr<Environment> environment, HWND parent, bool in_private, std::wstring profile);

  int id() const { return id_; }
  void set_id(int id) { id_ = id; }
  // Returns a raw pointer without adding a reference; it stays valid while this view holds
  // environment_.
  Environment* environment() const { return environment_.get(); }

  // ICoreWebView2
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** value) override {
    // Every call hands out the one settings_ member, so what the backend puts on it persists
    // across calls.
    return give_object(settings_, value);
  }
  // Before any navigation, this reads about:blank.
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override { return give(source_, uri); }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override;
  HRESULT STDMETHODCALLTYPE
  ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR message) override;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR message) override;
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* value) override {
    return give(title_, value);
  }
  HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* value) override {
    return give_value<BOOL>(fullscreen_, value);
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(
      const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(
      const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
      COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) override;
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilterWithRequestSourceKinds(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
      COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) override;
  HRESULT STDMETHODCALLTYPE ShowPrintUI(COREWEBVIEW2_PRINT_DIALOG_KIND kind) override;
  // Stops nothing and records nothing; it always succeeds.
  HRESULT STDMETHODCALLTYPE Stop() override { return S_OK; }

  // NOLINTBEGIN(bugprone-macro-parentheses): the arguments are names and types
#define QEL_STAND_IN_EVENT(Name, Handler, list)                                                    \
  HRESULT STDMETHODCALLTYPE add_##Name(Handler* handler, EventRegistrationToken* token) override { \
    return list.add(handler, token);                                                               \
  }                                                                                                \
  HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken token) override {                 \
    return list.remove(token);                                                                     \
  }
  QEL_STAND_IN_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler,
                     navigation_starting_)
  QEL_STAND_IN_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler, content_loading_)
  QEL_STAND_IN_EVENT(SourceChanged, ICoreWebView2SourceChangedEventHandler, source_changed_)
  QEL_STAND_IN_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler,
                     navigation_completed_)
  QEL_STAND_IN_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler,
                     new_window_requested_)
  QEL_STAND_IN_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler,
                     web_message_received_)
  QEL_STAND_IN_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler,
                     web_resource_requested_)
  QEL_STAND_IN_EVENT(WebResourceResponseReceived,
                     ICoreWebView2WebResourceResponseReceivedEventHandler,
                     web_resource_response_received_)
  QEL_STAND_IN_EVENT(DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler,
                     document_title_changed_)
  QEL_STAND_IN_EVENT(ContainsFullScreenElementChanged,
                     ICoreWebView2ContainsFullScreenElementChangedEventHandler, fullscreen_changed_)
  QEL_STAND_IN_EVENT(WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler,
                     window_close_requested_)
  QEL_STAND_IN_EVENT(FrameCreated, ICoreWebView2FrameCreatedEventHandler, frame_created_)
  QEL_STAND_IN_EVENT(DownloadStarting, ICoreWebView2DownloadStartingEventHandler,
                     download_starting_)
  QEL_STAND_IN_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler, process_failed_)
#undef QEL_STAND_IN_EVENT
  // NOLINTEND(bugprone-macro-parentheses)

  // The controller's side, kept here with the rest of the view's state.
  HWND parent = nullptr;
  // Zeroed until put_Bounds stores a rectangle.
  RECT bounds{};
  bool visible = true;
  bool closed = false;
  // Stored as the controller gives it, with no range check.
  double zoom = 1.0;
  // COREWEBVIEW2_COLOR is alpha, red, green, blue, so this is opaque white.
  COREWEBVIEW2_COLOR background{255, 255, 255, 255};
  // Each MoveFocus reason is appended as an int, in call order, for a test to read.
  std::vector<int> focus_moves;
  // Counts the calls to NotifyParentWindowPositionChanged.
  int parent_moves = 0;
  // The controller that shows this webview, while it exists (the sender of focus events).
  ICoreWebView2Controller* controller = nullptr;
  // The focus lists live on the view, not the controller. Handlers registered through a controller
  // therefore stay here after that controller is gone; the controller only forwards.
  EventList<ICoreWebView2FocusChangedEventHandler>& got_focus() {
    return got_focus_;
  }
  EventList<ICoreWebView2FocusChangedEventHandler>& lost_focus() {
    return lost_focus_;
  }
  // This is the same list add_ProcessFailed registers on. A test raising a failure reaches
  // handlers added by either path.
  EventList<ICoreWebView2ProcessFailedEventHandler>& process_failed() {
    return process_failed_;
  }

  // What a test drives (control.cpp). Each reply comes once the engine has done with the
  // event, deferrals included.
  // `response` is what the server answers: {status, headers: [[name, value], ...]}, or null
  // for a document that comes with no response (the asset host's, about:blank).
  void navigate(const std::wstring& uri, bool user, bool redirect, json response,
                const Reply& done);
  // The engine starts a download of `uri` (download_starting.cpp), proposing `path`: after a
  // navigation of the window's document (`top`) or of `frame` when either is given, as a link
  // to a file makes it; answers what the backend said.
  json start_download(const std::wstring& uri, const std::wstring& path, INT64 total, bool top,
                      Frame* frame, bool user);
  void request_new_window(const std::wstring& uri, bool user, std::wstring name,
                          const json& features, const ComPtr<FrameInfo>& source_frame,
                          const Reply& done);
  json deliver_web_message(std::wstring source, std::wstring json_text);
  void request_resource(std::wstring uri, std::wstring method,
                        COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kind, const Reply& done);
  int create_frame(std::wstring name);
  void set_title(std::wstring title);
  void set_fullscreen(bool fullscreen);
  void request_close();
  // Whether put_NewWindow may take this view: it has never navigated.
  bool fresh() const {
    // A view that has been navigated or asked to navigate even once is no longer fresh.
    return navigations_.empty() && requested_.empty();
  }
  void set_opener(int opener) {
    // The opener stays 0 until set.
    opener_ = opener;
  }
  json state() const;

 private:
  bool filtered(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kind) const;
  void finish_navigation(const std::wstring& uri, json record, const Reply& done);

  // Stays 0 until set_id.
  int id_ = 0;
  ComPtr<Environment> environment_;
  ComPtr<Settings> settings_;
  // The private mode and profile come from the constructor; nothing in this class changes them
  // afterwards.
  bool in_private_;
  std::wstring profile_;
  std::wstring source_ = L"about:blank";
  std::wstring title_;
  // Read by get_ContainsFullScreenElement.
  bool fullscreen_ = false;
  int opener_ = 0;
  int print_dialogs_ = 0;
  // Counter for the view's own navigations, separate from each Frame's counter.
  UINT64 next_navigation_ = 0;
  int next_script_ = 0;
  // Together with navigations_, this decides whether the view is still fresh.
  std::vector<std::wstring> requested_;
  std::vector<json> navigations_;
  std::vector<std::pair<std::wstring, std::wstring>> scripts_;
  std::vector<std::wstring> executed_;
  // The registered filters, in the order they were added.
  std::vector<ResourceFilter> filters_;
  std::vector<json> posted_;
  std::vector<int> frames_;

  // One list per event, each keeping the handlers registered for it with their tokens.
  EventList<ICoreWebView2NavigationStartingEventHandler> navigation_starting_;
  EventList<ICoreWebView2ContentLoadingEventHandler> content_loading_;
  EventList<ICoreWebView2SourceChangedEventHandler> source_changed_;
  EventList<ICoreWebView2NavigationCompletedEventHandler> navigation_completed_;
  EventList<ICoreWebView2NewWindowRequestedEventHandler> new_window_requested_;
  EventList<ICoreWebView2WebMessageReceivedEventHandler> web_message_received_;
  EventList<ICoreWebView2WebResourceRequestedEventHandler> web_resource_requested_;
  EventList<ICoreWebView2WebResourceResponseReceivedEventHandler> web_resource_response_received_;
  EventList<ICoreWebView2DocumentTitleChangedEventHandler> document_title_changed_;
  EventList<ICoreWebView2ContainsFullScreenElementChangedEventHandler> fullscreen_changed_;
  EventList<ICoreWebView2WindowCloseRequestedEventHandler> window_close_requested_;
  EventList<ICoreWebView2FrameCreatedEventHandler> frame_created_;
  EventList<ICoreWebView2DownloadStartingEventHandler> download_starting_;
  EventList<ICoreWebView2FocusChangedEventHandler> got_focus_;
  EventList<ICoreWebView2FocusChangedEventHandler> lost_focus_;
  EventList<ICoreWebView2ProcessFailedEventHandler> process_failed_;
};

// Wraps one WebView and keeps no state of its own. Every property reads or writes the view's
// public fields, and focus handlers go on the view's lists. Construction publishes the controller
// as view_->controller, and destruction clears it.
class Controller final : public Object<ICoreWebView2Controller4> {
 public:
  // Sets the back pointer that serves as the sender of focus events. It is raw, not counted, so it
  // is meaningful only while this controller lives.
  explicit Controller(ComPtr<WebView> view) : view_(std::move(view)) { view_->controller = this; }
  // Runs before view_ is released, so the view keeps no pointer to this controller once it is
  // destroyed.
  ~Controller() override { view_->controller = nullptr; }
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* value) override {
    return give_value<BOOL>(view_->visible, value);
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override {
    // Any nonzero BOOL reads back as TRUE.
    view_->visible = value != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* value) override {
    return give_value(view_->bounds, value);
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT value) override {
    view_->bounds = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* value) override {
    return give_value(view_->zoom, value);
  }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double value) override {
    // Any value is accepted, zero and negatives included.
    view_->zoom = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    // Records the reason only; no focus event is raised here.
    view_->focus_moves.push_back(static_cast<int>(reason));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler* handler,
                                         EventRegistrationToken* token) override {
    return view_->got_focus().add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken token) override {
    return view_->got_focus().remove(token);
  }
  HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler* handler,
                                          EventRegistrationToken* token) override {
    return view_->lost_focus().add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken token) override {
    return view_->lost_focus().remove(token);
  }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* value) override {
    return give_value(view_->parent, value);
  }
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND value) override {
    view_->parent = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    ++view_->parent_moves;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    // A call off the engine thread is refused with RPC_E_WRONG_THREAD and leaves closed unchanged.
    if (!on_engine_thread("ICoreWebView2Controller::Close")) {
      return RPC_E_WRONG_THREAD;
    }
    // Closing only hides the view from get_CoreWebView2. The back pointer, bounds and other state
    // all remain.
    view_->closed = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** value) override {
    // After Close this hands out an empty pointer in place of the view.
    return give_object(view_->closed ? ComPtr<WebView>() : view_, value);
  }
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* value) override {
    return give_value(view_->background, value);
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR value) override {
    view_->background = value;
    return S_OK;
  }

 private:
  // Keeps the view alive for the controller's whole life.
  ComPtr<WebView> view_;
};

// Holds the options the backend fills in. The defaults are an empty profile and private mode off,
// the same values CreateCoreWebView2Controller passes.
class ControllerOptions final : public Object<ICoreWebView2ControllerOptions4> {
 public:
  HRESULT STDMETHODCALLTYPE get_ProfileName(LPWSTR* value) override { return give(profile, value); }
  HRESULT STDMETHODCALLTYPE put_ProfileName(LPCWSTR value) override {
    profile = from(value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsInPrivateModeEnabled(BOOL* value) override {
    return give_value<BOOL>(in_private, value);
  }
  HRESULT STDMETHODCALLTYPE put_IsInPrivateModeEnabled(BOOL value) override {
    in_private = value != FALSE;
    return S_OK;
  }
  std::wstring profile;
  bool in_private = false;
};

// Makes controllers either directly or from options, both through create_controller; each
// environment is told apart by its id.
class Environment final : public Object<ICoreWebView2Environment15> {
 public:
  explicit Environment(int id) : id_(id) {}
  int id() const { return id_; }
  // Its browser process has ended: it makes no more controllers.
  bool ended = false;
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    // Equivalent to using options left at their defaults: private mode off and an empty profile.
    return create_controller(parent, false, L"", handler);
  }
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** response) override;
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE
  CreateCoreWebView2ControllerOptions(ICoreWebView2ControllerOptions** value) override {
    // Each call makes a new options object, starting from the defaults.
    return give_object(make<ControllerOptions>(), value);
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerWithOptions(
      HWND parent, ICoreWebView2ControllerOptions* options,
      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;

 private:
  // The shared path for both Create methods, taking the parent window, private mode and profile
  // already resolved.
  HRESULT create_controller(HWND parent, bool in_private, const std::wstring& profile,
                            ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler);
  // Fixed at construction.
  int id_;
};

// The version the stand-in reports for itself.
inline constexpr wchar_t kStandInVersion[] = L"142.0.0.0 stand-in";

}  // namespace qel::stand_in
