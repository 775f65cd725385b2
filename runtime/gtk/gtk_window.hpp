// A GtkWindow holding one WebKitWebView.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "runtime/app/backend.hpp"
#include "runtime/app/window.hpp"
#include "runtime/downloads/rule.hpp"
#include "runtime/gtk/bridge_transport.hpp"

namespace qel::runtime::gtk {

class GtkWebWindow final : public Window, public std::enable_shared_from_this<GtkWebWindow> {
 public:
  // `asset_scheme` names the shell's own scheme, which the engine loads like the web schemes.
  GtkWebWindow(std::string label, BackendHost& host, std::thread::id main_thread,
               std::string asset_scheme);
  ~GtkWebWindow() override;

  // Builds the widgets; the window stays hidden unless the entry says visible.
  // `content` carries the page script interface; a view related to another shares that
  // view's instead.
  Result<> build(const WindowSpec& spec, WebKitWebContext* context, const EngineConfig& engine,
                 WebKitUserContentManager* content);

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
  void deliver_to_page(const std::string& text, const std::string& origin) override;

  WebKitWebView* webview() const { return webview_; }

  // What the view's navigations and responses told of the downloads they may start.
  downloads::SourceFacts& download_facts() { return download_facts_; }
  // The engine started a download of the address: a main-frame load of it ends without a
  // document.
  void note_download(std::string url) { download_address_ = std::move(url); }

 private:
  Result<> alive() const;
  void connect_signals();
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  gboolean decide_response(WebKitResponsePolicyDecision* decision);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError*,
                                 gpointer self);
  static gboolean on_focus(GtkWidget*, GdkEventFocus*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static void on_web_close(WebKitWebView*, gpointer self);
  static void on_ready_to_show(WebKitWebView*, gpointer self);
  static gboolean on_button(GtkWidget*, GdkEventButton*, gpointer self);
  // gtk_window_renderer.cpp: the web process behind the view has ended.
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                        gpointer self);

  std::string label_;
  BackendHost& host_;
  std::thread::id main_thread_;
  std::string asset_scheme_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* webview_ = nullptr;
  NewWindowHook new_window_hook_;
  std::function<void(Window&, const WindowFeatures&)> on_features_;
  bool shown_for_engine_ = false;
  // The address of the navigation allowed last, until its load starts.
  std::string allowed_address_;
  // The address of the main-frame response the hook decided last.
  std::string decided_address_;
  // The current load is no page load (an address the engine cannot show): its start and end
  // are not reported.
  bool unreported_load_ = false;
  // The address of the window's current document, as its commit reported it.
  std::string committed_address_;
  // While the web process behind the view is gone: the address of the document it showed
  // (the engine then reports another one).
  std::optional<std::string> address_while_gone_;
  // The primary-button press that may start a window drag.
  GdkEvent* press_ = nullptr;
  // The last button press of any button: what leads to a context menu.
  GdkEvent* trigger_ = nullptr;
  // The size last asked for; the window system applies it later.
  std::optional<LogicalSize> requested_size_;
  bool destroyed_ = false;
  downloads::SourceFacts download_facts_;
  std::string download_address_;
};

}  // namespace qel::runtime::gtk
