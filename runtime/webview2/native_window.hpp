// A top-level window of the shell: its frame (on, or off with the whole window as client area
// while snap, the shadow and the taskbar's animations stay), its size in logical pixels at the
// window's own DPI, its monitor, full screen and state. It knows nothing of the engine; what
// happens to it is reported to its listener.
#pragma once

#include <optional>
#include <string>

#include "runtime/app/config.hpp"
#include "runtime/app/window.hpp"
#include "runtime/base/result.hpp"
#include "runtime/webview2/sdk.hpp"

namespace qel::runtime::webview2 {

class NativeWindow {
 public:
  class Listener {
   public:
    virtual ~Listener() = default;
    virtual void on_client_resized(const RECT& client) = 0;
    virtual void on_moved() = 0;
    virtual void on_activation(bool active) = 0;
    virtual void on_close_requested() = 0;
    virtual void on_destroyed() = 0;
  };

  NativeWindow() = default;
  NativeWindow(const NativeWindow&) = delete;
  NativeWindow& operator=(const NativeWindow&) = delete;
  ~NativeWindow();

  // Makes the window, hidden, from the entry's settings.
  Result<> create(const WindowConfig& config, Listener& listener);
  HWND handle() const { return window_; }
  bool alive() const { return window_ != nullptr; }

  void set_decorated(bool decorated);
  bool decorated() const { return decorated_; }
  std::optional<Monitor> current_monitor() const;
  static std::optional<Monitor> primary_monitor();
  double scale_factor() const;
  Result<> set_inner_size(LogicalSize size);
  LogicalSize inner_size() const;
  void set_position(LogicalPosition position);
  Result<> center();
  void show();
  bool visible() const;
  void request_close();
  void destroy();
  WindowState state() const;
  void minimize();
  void toggle_maximize();
  void set_fullscreen(bool fullscreen);
  bool fullscreen() const { return restore_placement_.has_value(); }
  Result<> start_dragging();
  Result<> start_resize_dragging(ResizeDirection direction);
  static PhysicalPosition cursor_position();
  // Shows the menu once the current message has been handled (the call that asked for it is
  // answered first); at a point of the page in logical pixels, or at the pointer.
  void popup_menu(const MenuModel& menu, std::optional<LogicalPosition> at, MenuChosen chosen);

 private:
  static Result<> register_class();
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l);
  LRESULT handle_message(UINT message, WPARAM w, LPARAM l);
  LRESULT frameless_client_area(WPARAM w, LPARAM l);
  // The edge or corner under the point when the frameless window may be resized there.
  std::optional<LRESULT> frameless_hit(LPARAM l) const;
  // Sends the press that Windows' move or size loop takes over from (HTCAPTION, HTLEFT...).
  Result<> start_pointer_loop(WPARAM hit);
  RECT client_rect() const;

  HWND window_ = nullptr;
  Listener* listener_ = nullptr;
  bool decorated_ = true;
  std::optional<LogicalSize> min_size_;
  std::optional<LogicalSize> max_size_;
  // While full screen: where the window was and its style before.
  std::optional<WINDOWPLACEMENT> restore_placement_;
  LONG_PTR restore_style_ = 0;
};

}  // namespace qel::runtime::webview2
