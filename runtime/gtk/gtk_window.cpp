#include "runtime/gtk/gtk_window.hpp"

#include <cmath>
#include <string>
#include <utility>

#include "runtime/gtk/bridge_transport.hpp"
#include "runtime/gtk/context_menu.hpp"
#include "runtime/gtk/window_edges.hpp"
#include "runtime/url/url.hpp"
#include "runtime/web/frame_rules.hpp"

namespace qel::runtime::gtk {
namespace {

int to_pixels(double logical) {
  return static_cast<int>(std::lround(logical));
}

std::optional<Monitor> describe(GdkMonitor* monitor) {
  if (monitor == nullptr) {
    return std::nullopt;
  }
  GdkRectangle geometry{};
  gdk_monitor_get_geometry(monitor, &geometry);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  return Monitor{
      {geometry.x * scale, geometry.y * scale},
      {static_cast<std::uint32_t>(geometry.width * scale),
       static_cast<std::uint32_t>(geometry.height * scale)},
      static_cast<double>(scale),
  };
}

}  // namespace

GtkWebWindow::GtkWebWindow(std::string label, BackendHost& host, std::thread::id main_thread,
                           std::string asset_scheme)
    : label_(std::move(label)),
      host_(host),
      main_thread_(main_thread),
      asset_scheme_(std::move(asset_scheme)) {}

GtkWebWindow::~GtkWebWindow() {
  if (press_ != nullptr) {
    gdk_event_free(press_);
  }
  if (trigger_ != nullptr) {
    gdk_event_free(trigger_);
  }
  if (!destroyed_ && window_ != nullptr && std::this_thread::get_id() == main_thread_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(webview_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
}

Result<> GtkWebWindow::alive() const {
  if (destroyed_ || window_ == nullptr) {
    return fail("the window `" + label_ + "` has been closed");
  }
  return {};
}

Result<> GtkWebWindow::build(const WindowSpec& spec, WebKitWebContext* context,
                             const EngineConfig& engine, WebKitUserContentManager* content) {
  const WindowConfig& c = spec.config;
  new_window_hook_ = spec.new_window_hook;
  on_features_ = spec.on_features;

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_media_playback_requires_user_gesture(
      settings, engine.media_without_user_gesture ? FALSE : TRUE);
  webkit_settings_set_enable_javascript(settings, c.scripts_disabled ? FALSE : TRUE);
  // Every request of a window's document for a new window reaches "create", with or without
  // a user gesture, where the window's new-window hook alone decides; embeds are held to a
  // gesture by the page scripts.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
#ifdef NDEBUG
  const bool devtools_default = false;
#else
  const bool devtools_default = true;
#endif
  webkit_settings_set_enable_developer_extras(settings, c.devtools.value_or(devtools_default));
  if (c.user_agent) {
    webkit_settings_set_user_agent(settings, c.user_agent->c_str());
  }
  // With the engine's autoplay switch, media (the start-up sound included) plays without a
  // user gesture; the settings flag alone is not enough, the per-view policy must allow it.
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies(
      "autoplay",
      engine.media_without_user_gesture ? WEBKIT_AUTOPLAY_ALLOW
                                        : WEBKIT_AUTOPLAY_ALLOW_WITHOUT_SOUND,
      nullptr);

  auto* related = dynamic_cast<GtkWebWindow*>(spec.related.get());
  GtkWidget* view = nullptr;
  if (related != nullptr && related->webview_ != nullptr) {
    view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related->webview_,
                                   "settings", settings, "website-policies", policies, nullptr));
  } else {
    view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings",
                                   settings, "website-policies", policies, "user-content-manager",
                                   content, nullptr));
  }
  g_object_unref(settings);
  g_object_unref(policies);
  webview_ = WEBKIT_WEB_VIEW(view);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, c.title.c_str());
  // The label doubles as the window role, which tells the shell's windows apart to the
  // window system (session restore, automation).
  gtk_window_set_role(window_, c.label.c_str());
  gtk_window_set_default_size(window_, to_pixels(c.inner_size.width),
                              to_pixels(c.inner_size.height));
  GdkGeometry hints{};
  int mask = 0;
  if (c.min_inner_size) {
    hints.min_width = to_pixels(c.min_inner_size->width);
    hints.min_height = to_pixels(c.min_inner_size->height);
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (c.max_inner_size) {
    hints.max_width = to_pixels(c.max_inner_size->width);
    hints.max_height = to_pixels(c.max_inner_size->height);
    mask |= GDK_HINT_MAX_SIZE;
  }
  if (mask != 0) {
    gtk_window_set_geometry_hints(window_, nullptr, &hints, static_cast<GdkWindowHints>(mask));
  }
  gtk_window_set_resizable(window_, c.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(window_, c.decorations ? TRUE : FALSE);
  gtk_window_set_deletable(window_, c.closable ? TRUE : FALSE);
  gtk_window_set_accept_focus(window_, c.focusable ? TRUE : FALSE);
  gtk_window_set_focus_on_map(window_, c.focus ? TRUE : FALSE);
  gtk_window_set_keep_above(window_, c.always_on_top ? TRUE : FALSE);
  gtk_window_set_keep_below(window_, c.always_on_bottom ? TRUE : FALSE);
  gtk_window_set_skip_taskbar_hint(window_, c.skip_taskbar ? TRUE : FALSE);
  if (c.visible_on_all_workspaces) {
    gtk_window_stick(window_);
  }
  if (c.position) {
    gtk_window_move(window_, to_pixels(c.position->x), to_pixels(c.position->y));
  }
  gtk_container_add(GTK_CONTAINER(window_), view);
  gtk_widget_show(view);
  connect_signals();

  if (c.center) {
    (void)center();
  }
  if (c.maximized) {
    gtk_window_maximize(window_);
  }
  if (c.fullscreen) {
    gtk_window_fullscreen(window_);
  }
  // A view made for a page's new-window request is loaded by the engine itself.
  if (related == nullptr) {
    webkit_web_view_load_uri(webview_, spec.url.c_str());
  }
  if (c.visible) {
    gtk_widget_show(GTK_WIDGET(window_));
  }
  return {};
}

void GtkWebWindow::connect_signals() {
  g_signal_connect(webview_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(webview_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(webview_, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(webview_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(webview_, "close", G_CALLBACK(on_web_close), this);
  g_signal_connect(webview_, "ready-to-show", G_CALLBACK(on_ready_to_show), this);
  g_signal_connect(webview_, "button-press-event", G_CALLBACK(on_button), this);
  g_signal_connect(webview_, "button-release-event", G_CALLBACK(on_button), this);
  g_signal_connect(webview_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
}

// The engine's navigation decision does not say which frame navigates; the main frame is
// known later, by the engine's own facts: the response to a main-frame load, and a failed
// main-frame load. So a navigation is let through here when some frame may make it, and the
// window's navigation hook decides once the engine says it is the main frame's.
gboolean GtkWebWindow::on_decide_policy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer self) {
  auto* me = static_cast<GtkWebWindow*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    return me->decide_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // New windows are decided where the engine asks for the window ("create").
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw != nullptr ? raw : "";
  const auto address = url::parse(uri);
  // An embed's load, or the main frame's, is decided at the response; so is an address the
  // engine cannot load (mailto:, the deep-link scheme): an embed's attempt fails quietly, the
  // main frame's reaches the hook through the failed load. What no embed may load but the
  // engine does (the asset scheme, file:) can only be the main frame's: the hook decides now,
  // and never hands these to the system.
  const bool allowed =
      address && (embed_may_load(*address) || !engine_loads(address->scheme(), me->asset_scheme_) ||
                  me->host_.decide_navigation(*me, uri));
  if (allowed) {
    me->download_facts_.navigation(uri, webkit_navigation_action_is_user_gesture(action) != FALSE);
    // For a navigation a page starts itself, the view reports the new address only once
    // the server answers; until then the load is known by the address allowed here.
    me->allowed_address_ = uri;
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

gboolean GtkWebWindow::decide_response(WebKitResponsePolicyDecision* decision) {
  const char* raw =
      webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision));
  const std::string uri = raw != nullptr ? raw : "";
  bool allowed = false;
  if (webkit_response_policy_decision_is_main_frame_main_resource(decision) != FALSE) {
    decided_address_ = uri;
    allowed = host_.decide_navigation(*this, uri);
  } else {
    const auto address = url::parse(uri);
    allowed = address && embed_may_load(*address);
  }
  if (!allowed) {
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
    return TRUE;
  }
  // The engine's default: show what it can, and download the rest, which the application's
  // downloads then decide (gtk_downloads.cpp) knowing whose response it was.
  download_facts_.response(
      uri, webkit_response_policy_decision_is_main_frame_main_resource(decision) != FALSE);
  return FALSE;
}

gboolean GtkWebWindow::on_load_failed(WebKitWebView* /*view*/, WebKitLoadEvent /*event*/,
                                      gchar* failing_uri, GError* error, gpointer self) {
  auto* me = static_cast<GtkWebWindow*>(self);
  const std::string uri = failing_uri != nullptr ? failing_uri : "";
  if (g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) &&
      !uri.empty() && std::exchange(me->download_address_, std::string()) == uri) {
    // The load became a download: the window keeps its document, and its load is over.
    me->decided_address_.clear();
    me->unreported_load_ = true;
    me->host_.page_load(*me, uri, PageLoadEvent::kDownloaded);
    return TRUE;
  }
  const auto address = url::parse(uri);
  if (!address) {
    return FALSE;
  }
  if (engine_loads(address->scheme(), me->asset_scheme_)) {
    // A main-frame load that failed before any answer (no network, say) never met the hook:
    // the hook decides now, so that an external address still reaches the system, and a
    // refused one shows no error page either.
    if (std::exchange(me->decided_address_, std::string()) == uri ||
        me->host_.decide_navigation(*me, uri)) {
      return FALSE;  // the engine's own handling of a failed load
    }
    return TRUE;
  }
  // The main frame was sent to an address the engine cannot show: the hook decides where it
  // goes (the system's mail program, say); the window stays where it was.
  (void)me->host_.decide_navigation(*me, address->href());
  me->unreported_load_ = true;
  return TRUE;
}

void GtkWebWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* me = static_cast<GtkWebWindow*>(self);
  if (event == WEBKIT_LOAD_COMMITTED) {
    const char* committed = webkit_web_view_get_uri(view);
    me->committed_address_ = committed != nullptr ? committed : "";
    me->address_while_gone_.reset();
    me->host_.page_load(*me, me->committed_address_, PageLoadEvent::kCommitted);
    return;
  }
  // A redirect moves the load to a new address: for the page it is a new start.
  const char* current = webkit_web_view_get_uri(view);
  std::string uri = current != nullptr ? current : "";
  if (event == WEBKIT_LOAD_STARTED) {
    me->unreported_load_ = false;
    me->address_while_gone_.reset();
    if (!me->allowed_address_.empty()) {
      uri = std::exchange(me->allowed_address_, std::string());
    }
    // A load of an address the engine cannot show is no page load: it fails at once.
    if (const auto address = url::parse(uri);
        address && !engine_loads(address->scheme(), me->asset_scheme_)) {
      me->unreported_load_ = true;
      return;
    }
  }
  if (me->unreported_load_) {
    if (event == WEBKIT_LOAD_FINISHED) {
      me->unreported_load_ = false;
    }
    return;
  }
  me->host_.page_load(
      *me, uri, event == WEBKIT_LOAD_FINISHED ? PageLoadEvent::kFinished : PageLoadEvent::kStarted);
}

gboolean GtkWebWindow::on_focus(GtkWidget* /*widget*/, GdkEventFocus* event, gpointer self) {
  auto* me = static_cast<GtkWebWindow*>(self);
  const auto keep = me->shared_from_this();
  me->host_.window_event(
      *me, {event->in != 0 ? WindowEventKind::kFocused : WindowEventKind::kUnfocused});
  return FALSE;
}

gboolean GtkWebWindow::on_configure(GtkWidget* /*widget*/, GdkEventConfigure* /*event*/,
                                    gpointer self) {
  auto* me = static_cast<GtkWebWindow*>(self);
  me->requested_size_.reset();
  return FALSE;
}

void GtkWebWindow::on_destroy(GtkWidget* /*widget*/, gpointer self) {
  auto* me = static_cast<GtkWebWindow*>(self);
  const auto keep = me->shared_from_this();
  me->destroyed_ = true;
  me->host_.window_event(*me, {WindowEventKind::kDestroyed});
  me->host_.window_destroyed(*me);
  me->window_ = nullptr;
  me->webview_ = nullptr;
}

GtkWidget* GtkWebWindow::on_create(WebKitWebView* /*view*/, WebKitNavigationAction* action,
                                   gpointer self) {
  auto* me = static_cast<GtkWebWindow*>(self);
  if (!me->new_window_hook_) {
    return nullptr;  // no hook: the page gets no window
  }
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // The engine knows whether the user asked, not which frame did: frames are held to a click
  // inside the page (the frame guard), the window's own document by the new-window hook.
  NewWindowRequest request{uri != nullptr ? uri : "", me->shared_from_this(),
                           RequestSource::kUnknown,
                           webkit_navigation_action_is_user_gesture(action) != FALSE};
  auto response = me->new_window_hook_(request);
  auto* window = std::get_if<std::shared_ptr<Window>>(&response);
  if (window == nullptr || *window == nullptr) {
    return nullptr;
  }
  auto* created = dynamic_cast<GtkWebWindow*>(window->get());
  return created != nullptr ? GTK_WIDGET(created->webview_) : nullptr;
}

void GtkWebWindow::on_ready_to_show(WebKitWebView* view, gpointer self) {
  auto* me = static_cast<GtkWebWindow*>(self);
  if (me->shown_for_engine_ || me->window_ == nullptr) {
    return;  // the engine may ask twice
  }
  me->shown_for_engine_ = true;
  const auto keep = me->shared_from_this();
  if (me->on_features_) {
    WebKitWindowProperties* properties = webkit_web_view_get_window_properties(view);
    GdkRectangle geometry{};
    webkit_window_properties_get_geometry(properties, &geometry);
    // The engine reports 0,0 100x100 when the page asked for no geometry, and 0,0 for a
    // position that was not given.
    WindowFeatures features;
    const bool none =
        geometry.x == 0 && geometry.y == 0 && geometry.width == 100 && geometry.height == 100;
    if (!none && geometry.width > 0 && geometry.height > 0) {
      features.size =
          LogicalSize{static_cast<double>(geometry.width), static_cast<double>(geometry.height)};
    }
    if (!none && (geometry.x != 0 || geometry.y != 0)) {
      features.position =
          LogicalPosition{static_cast<double>(geometry.x), static_cast<double>(geometry.y)};
    }
    me->on_features_(*me, features);
  }
  if (me->window_ != nullptr) {
    gtk_widget_show(GTK_WIDGET(me->window_));
  }
}

void GtkWebWindow::on_web_close(WebKitWebView* /*view*/, gpointer self) {
  (void)static_cast<GtkWebWindow*>(self)->close();
}

Result<> GtkWebWindow::set_decorations(bool decorated) {
  if (auto ok = alive(); !ok) {
    return ok;
  }
  gtk_window_set_decorated(window_, decorated ? TRUE : FALSE);
  return {};
}

Result<bool> GtkWebWindow::is_decorated() const {
  if (auto ok = alive(); !ok) {
    return fail(ok.error());
  }
  return gtk_window_get_decorated(window_) != FALSE;
}

Result<std::optional<Monitor>> GtkWebWindow::current_monitor() const {
  if (auto ok = alive(); !ok) {
    return fail(ok.error());
  }
  GtkWidget* widget = GTK_WIDGET(window_);
  if (!gtk_widget_get_realized(widget)) {
    gtk_widget_realize(widget);
  }
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  if (gdk_window == nullptr) {
    return std::optional<Monitor>{};
  }
  return describe(gdk_display_get_monitor_at_window(gtk_widget_get_display(widget), gdk_window));
}

Result<std::optional<Monitor>> GtkWebWindow::primary_monitor() const {
  if (auto ok = alive(); !ok) {
    return fail(ok.error());
  }
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  return describe(monitor);
}

Result<> GtkWebWindow::set_inner_size(LogicalSize size) {
  if (auto ok = alive(); !ok) {
    return ok;
  }
  if (!(size.width > 0 && size.height > 0)) {
    return fail("the inner size must be positive");
  }
  gtk_window_resize(window_, to_pixels(size.width), to_pixels(size.height));
  requested_size_ = size;
  return {};
}

Result<LogicalSize> GtkWebWindow::inner_size() const {
  if (auto ok = alive(); !ok) {
    return fail(ok.error());
  }
  if (requested_size_) {
    return *requested_size_;
  }
  int width = 0;
  int height = 0;
  gtk_window_get_size(window_, &width, &height);
  return LogicalSize{static_cast<double>(width), static_cast<double>(height)};
}

Result<> GtkWebWindow::set_position(LogicalPosition position) {
  if (auto ok = alive(); !ok) {
    return ok;
  }
  gtk_window_move(window_, to_pixels(position.x), to_pixels(position.y));
  return {};
}

Result<> GtkWebWindow::center() {
  if (auto ok = alive(); !ok) {
    return ok;
  }
  GtkWidget* widget = GTK_WIDGET(window_);
  if (!gtk_widget_get_realized(widget)) {
    gtk_widget_realize(widget);
  }
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  GdkMonitor* monitor = gdk_window != nullptr ? gdk_display_get_monitor_at_window(
                                                    gtk_widget_get_display(widget), gdk_window)
                                              : nullptr;
  if (monitor == nullptr) {
    return fail("the window is on no monitor");
  }
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  // Before it is mapped, the window reports the size it will be given: the requested size
  // held to its minimum and maximum. Once mapped, a requested size is still on its way.
  double width = 0;
  double height = 0;
  if (const auto size = inner_size(); size && gtk_widget_get_mapped(widget)) {
    width = size->width;
    height = size->height;
  } else {
    int given_width = 0;
    int given_height = 0;
    gtk_window_get_size(window_, &given_width, &given_height);
    width = given_width;
    height = given_height;
  }
  // Add the window manager's frame, if any, so that the whole window is centred.
  if (gtk_widget_get_mapped(widget) && gdk_window != nullptr) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk_window, &frame);
    int client_width = 0;
    int client_height = 0;
    gtk_window_get_size(window_, &client_width, &client_height);
    width += frame.width - client_width;
    height += frame.height - client_height;
  }
  gtk_window_move(window_, area.x + to_pixels((area.width - width) / 2),
                  area.y + to_pixels((area.height - height) / 2));
  return {};
}

Result<> GtkWebWindow::show() {
  if (auto ok = alive(); !ok) {
    return ok;
  }
  gtk_widget_show(GTK_WIDGET(window_));
  return {};
}

Result<bool> GtkWebWindow::is_visible() const {
  if (auto ok = alive(); !ok) {
    return fail(ok.error());
  }
  return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE;
}

Result<> GtkWebWindow::close() {
  if (auto ok = alive(); !ok) {
    return ok;
  }
  gtk_window_close(window_);
  return {};
}

Result<> GtkWebWindow::navigate(std::string url) {
  if (std::this_thread::get_id() != main_thread_) {
    // Carried out on the event loop; the window may be gone by then.
    struct Task {
      std::weak_ptr<GtkWebWindow> window;
      std::string url;
    };
    auto* task = new Task{weak_from_this(), std::move(url)};
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* t = static_cast<Task*>(data);
          if (auto window = t->window.lock()) {
            (void)window->navigate(std::move(t->url));
          }
          return G_SOURCE_REMOVE;
        },
        task, [](gpointer data) { delete static_cast<Task*>(data); });
    return {};
  }
  if (auto ok = alive(); !ok) {
    return ok;
  }
  webkit_web_view_load_uri(webview_, url.c_str());
  return {};
}

gboolean GtkWebWindow::on_button(GtkWidget* /*widget*/, GdkEventButton* event, gpointer self) {
  auto* me = static_cast<GtkWebWindow*>(self);
  if (me->press_ != nullptr) {
    gdk_event_free(me->press_);
    me->press_ = nullptr;
  }
  if (event->type == GDK_BUTTON_PRESS && event->button == 1) {
    me->press_ = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
  }
  if (event->type == GDK_BUTTON_PRESS) {
    if (me->trigger_ != nullptr) {
      gdk_event_free(me->trigger_);
    }
    me->trigger_ = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
  }
  if (me->window_ != nullptr && resize_from_edge(me->window_, GTK_WIDGET(me->webview_), *event)) {
    return TRUE;  // a press on the frameless window's edge resizes it
  }
  return FALSE;  // the page gets the event as usual
}

Result<WindowState> GtkWebWindow::state() const {
  if (auto ok = alive(); !ok) {
    return fail(ok.error());
  }
  WindowState s;
  const char* title = gtk_window_get_title(window_);
  s.title = title != nullptr ? title : "";
  if (auto size = inner_size()) {
    s.inner_size = *size;
  }
  int x = 0;
  int y = 0;
  gtk_window_get_position(window_, &x, &y);
  s.position = LogicalPosition{static_cast<double>(x), static_cast<double>(y)};
  s.scale_factor = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  s.visible = gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE;
  s.focused = gtk_window_is_active(window_) != FALSE;
  s.maximized = gtk_window_is_maximized(window_) != FALSE;
  if (GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_))) {
    const GdkWindowState flags = gdk_window_get_state(gdk_window);
    s.minimized = (flags & GDK_WINDOW_STATE_ICONIFIED) != 0;
    s.fullscreen = (flags & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  }
  s.decorated = gtk_window_get_decorated(window_) != FALSE;
  s.resizable = gtk_window_get_resizable(window_) != FALSE;
  return s;
}

Result<> GtkWebWindow::minimize() {
  if (auto ok = alive(); !ok) {
    return ok;
  }
  gtk_window_iconify(window_);
  return {};
}

Result<> GtkWebWindow::toggle_maximize() {
  if (auto ok = alive(); !ok) {
    return ok;
  }
  if (gtk_window_is_maximized(window_) != FALSE) {
    gtk_window_unmaximize(window_);
  } else {
    gtk_window_maximize(window_);
  }
  return {};
}

Result<> GtkWebWindow::set_fullscreen(bool fullscreen) {
  if (auto ok = alive(); !ok) {
    return ok;
  }
  if (fullscreen) {
    gtk_window_fullscreen(window_);
  } else {
    gtk_window_unfullscreen(window_);
  }
  return {};
}

Result<> GtkWebWindow::start_dragging() {
  if (auto ok = alive(); !ok) {
    return ok;
  }
  if (press_ == nullptr) {
    return fail("no mouse button is pressed on the window");
  }
  const auto& press = press_->button;
  gtk_window_begin_move_drag(window_, static_cast<int>(press.button),
                             static_cast<int>(press.x_root), static_cast<int>(press.y_root),
                             press.time);
  return {};
}

Result<> GtkWebWindow::start_resize_dragging(ResizeDirection direction) {
  if (auto ok = alive(); !ok) {
    return ok;
  }
  if (press_ == nullptr) {
    return fail("no mouse button is pressed on the window");
  }
  const auto& press = press_->button;
  gtk_window_begin_resize_drag(window_, edge_of(direction), static_cast<int>(press.button),
                               static_cast<int>(press.x_root), static_cast<int>(press.y_root),
                               press.time);
  return {};
}

Result<PhysicalPosition> GtkWebWindow::cursor_position() const {
  if (auto ok = alive(); !ok) {
    return fail(ok.error());
  }
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  if (pointer == nullptr) {
    return fail("there is no pointer");
  }
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // GDK counts in its own (logical) pixels, scaled by the window's monitor.
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  return PhysicalPosition{x * scale, y * scale};
}

Result<> GtkWebWindow::popup_menu(const MenuModel& menu, std::optional<LogicalPosition> at,
                                  MenuChosen chosen) {
  if (auto ok = alive(); !ok) {
    return ok;
  }
  gtk::popup(GTK_WIDGET(webview_), build_menu(menu, chosen), at, trigger_);
  return {};
}

void GtkWebWindow::deliver_to_page(const std::string& text, const std::string& origin) {
  if (destroyed_ || webview_ == nullptr) {
    return;
  }
  deliver_event(webview_, text, origin);
}

Result<> GtkWebWindow::print() {
  if (auto ok = alive(); !ok) {
    return ok;
  }
  WebKitPrintOperation* operation = webkit_print_operation_new(webview_);
  webkit_print_operation_run_dialog(operation, window_);
  g_object_unref(operation);
  return {};
}

std::string GtkWebWindow::url() const {
  if (webview_ == nullptr) {
    return {};
  }
  if (address_while_gone_) {
    return *address_while_gone_;
  }
  const char* uri = webkit_web_view_get_uri(webview_);
  return uri != nullptr ? uri : "";
}

}  // namespace qel::runtime::gtk
