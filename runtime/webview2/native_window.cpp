/*
 * Runs one top-level Win32 window. Its class is registered once per process, and the window
 * procedure finds the NativeWindow through the window's user data. Logical sizes and positions
 * become physical pixels at the window's current DPI. handle_message reports size, move,
 * activation, close and destroy to the listener, and itself handles the frameless client area, the
 * resize hit test, the size limits and DPI changes. Full screen is held as a saved placement and
 * style; a menu or a drag loop is posted, so it starts only after the current call has returned.
 */
#include "runtime/webview2/native_window.hpp"

#include <dwmapi.h>

#include <windowsx.h>

#include <cmath>
#include <memory>

#include "runtime/webview2/hit_test.hpp"
#include "runtime/webview2/monitors.hpp"
#include "runtime/webview2/popup_menu.hpp"
#include "runtime/windows/text.hpp"

namespace qel::runtime::webview2 {
namespace {

// The same name both registers the class and creates the window.
constexpr wchar_t kWindowClass[] = L"qel desktop window";
// The executable's icon resource.
constexpr int kIconResource = 1;
// Shows a menu the page asked for; its parameter is a PendingMenu.
constexpr UINT kShowMenuMessage = WM_APP + 1;

// Allocated by popup_menu and carried in the posted message's LPARAM. handle_message takes it back
// and frees it once the menu has returned; if the post fails, popup_menu frees it instead.
struct PendingMenu {
  MenuModel model;
  POINT at;
  MenuChosen chosen;
};

// Rounds half away from zero: 101 logical pixels at scale 1.25 are 126.25, which rounds to 126.
int to_pixels(double logical, double scale) {
  return static_cast<int>(std::lround(logical * scale));
}

}  // namespace

Result<> NativeWindow::register_class() {
  // Function-static, so the class is registered once per process. The flag is set only after
  // success, so a failed registration is tried again by the next create.
  static bool registered = false;
  if (registered) {
    return {};
  }
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = &NativeWindow::procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hIcon = LoadIconW(window_class.hInstance, MAKEINTRESOURCEW(kIconResource));
  window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  window_class.lpszClassName = kWindowClass;
  // ERROR_CLASS_ALREADY_EXISTS counts as success, since the class can then be used as it is.
  if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return fail(windows::last_error_text("cannot register the window class"));
  }
  registered = true;
  return {};
}

namespace {

// A window that is not resizable loses the maximize box along with the thick frame. Without the
// thick frame, frameless_hit gives no resize band and state() reports the window as not resizable.
DWORD style_of(const WindowConfig& config) {
  DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  if (!config.resizable) {
    style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
  }
  if (!config.maximizable) {
    style &= ~static_cast<DWORD>(WS_MAXIMIZEBOX);
  }
  if (!config.minimizable) {
    style &= ~static_cast<DWORD>(WS_MINIMIZEBOX);
  }
  return style;
}

// WS_EX_TOOLWINDOW keeps the window off the taskbar.
DWORD ex_style_of(const WindowConfig& config) {
  DWORD ex_style = 0;
  if (config.always_on_top) {
    ex_style |= WS_EX_TOPMOST;
  }
  if (config.skip_taskbar) {
    ex_style |= WS_EX_TOOLWINDOW;
  }
  return ex_style;
}

DWORD style(HWND window) {
  return static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
}

DWORD ex_style(HWND window) {
  return static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
}

}  // namespace

NativeWindow::~NativeWindow() {
  // Nobody is told of an end that the owner brings about itself.
  listener_ = nullptr;
  // With listener_ null, handle_message sends every message except WM_NCDESTROY to DefWindowProcW,
  // so on_destroyed is not called here. WM_NCDESTROY still clears window_.
  destroy();
}

Result<> NativeWindow::create(const WindowConfig& config, Listener& listener) {
  if (auto registered = register_class(); !registered) {
    return registered;
  }
  auto title = windows::to_wide(config.title);
  if (!title) {
    return fail("the window title is not UTF-8");
  }
  // These are set before CreateWindowExW because the window procedure already receives messages
  // during that call. window_ is set in WM_NCCREATE, not from the call's return value.
  listener_ = &listener;
  min_size_ = config.min_inner_size;
  max_size_ = config.max_inner_size;
  if (CreateWindowExW(ex_style_of(config), kWindowClass, title->c_str(), style_of(config),
                      CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                      GetModuleHandleW(nullptr), this) == nullptr) {
    // WM_NCCREATE may have stored the handle before creation failed; clearing it keeps alive()
    // false.
    window_ = nullptr;
    return fail(windows::last_error_text("cannot create the window"));
  }
  if (!config.closable) {
    // Greying SC_CLOSE in the system menu also disables the caption's close button.
    EnableMenuItem(GetSystemMenu(window_, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
  }
  (void)set_inner_size(config.inner_size);
  if (config.position) {
    set_position(*config.position);
  }
  // Runs after the size and position are set, because set_decorated measures the client area as it
  // then is and fits the window around it.
  if (!config.decorations) {
    set_decorated(false);
  }
  return {};
}

LRESULT CALLBACK NativeWindow::procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  // WM_NCCREATE is the first message that carries the creation parameters. Any message before it
  // finds no object in the user data and goes to DefWindowProcW.
  if (message == WM_NCCREATE) {
    // The object comes with the creation's parameters; from here on the window keeps it.
    const auto* creation =
        reinterpret_cast<const CREATESTRUCTW*>(l);  // NOLINT(performance-no-int-to-ptr)
    auto* self = static_cast<NativeWindow*>(creation->lpCreateParams);
    self->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  // The window keeps its object in its user data, which the API stores as an integer.
  auto* self = reinterpret_cast<NativeWindow*>(  // NOLINT(performance-no-int-to-ptr)
      GetWindowLongPtrW(window, GWLP_USERDATA));
  // The handle check also drops messages that arrive after WM_NCDESTROY has cleared window_.
  if (self == nullptr || self->window_ != window) {
    return DefWindowProcW(window, message, w, l);
  }
  return self->handle_message(message, w, l);
}

LRESULT NativeWindow::handle_message(UINT message, WPARAM w, LPARAM l) {
  // WM_NCDESTROY must get through even without a listener, so that window_ and the user data are
  // still cleared when the destructor destroys the window.
  if (listener_ == nullptr && message != WM_NCDESTROY) {
    return DefWindowProcW(window_, message, w, l);
  }
  switch (message) {
    case WM_NCCALCSIZE:
      if (!decorated_) {
        return frameless_client_area(w, l);
      }
      break;
    case WM_NCHITTEST:
      // Gives nothing unless the window is a resizable frameless one and the point is in the band;
      // otherwise DefWindowProcW does its own hit test.
      if (const auto hit = frameless_hit(l)) {
        return *hit;
      }
      break;
    case kShowMenuMessage: {
      // Takes back ownership of the PendingMenu that popup_menu posted, so it is freed when the
      // menu returns.
      const std::unique_ptr<PendingMenu> pending(
          reinterpret_cast<PendingMenu*>(l));  // NOLINT(performance-no-int-to-ptr)
      track_popup_menu(window_, pending->model, pending->at, pending->chosen);
      return 0;
    }
    case WM_SIZE:
      // The client rectangle in physical pixels, with its origin at 0,0.
      listener_->on_client_resized(client_rect());
      return 0;
    case WM_MOVE:
      listener_->on_moved();
      return 0;
    case WM_ACTIVATE:
      listener_->on_activation(LOWORD(w) != WA_INACTIVE);
      // break rather than return, so that DefWindowProcW still does its default handling of the
      // activation.
      break;
    case WM_GETMINMAXINFO: {
      auto* limits = reinterpret_cast<MINMAXINFO*>(l);  // NOLINT(performance-no-int-to-ptr)
      const double scale = scale_factor();
      // Turns a logical inner size into an outer size in pixels. Only a decorated window adds its
      // frame, since a frameless window is all client area: 400×300 at scale 1.5 gives 600×450
      // before the frame.
      const auto outer = [&](LogicalSize size) {
        RECT r{0, 0, to_pixels(size.width, scale), to_pixels(size.height, scale)};
        if (decorated_) {
          AdjustWindowRectExForDpi(&r, style(window_), FALSE, ex_style(window_),
                                   GetDpiForWindow(window_));
        }
        return POINT{r.right - r.left, r.bottom - r.top};
      };
      if (min_size_) {
        limits->ptMinTrackSize = outer(*min_size_);
      }
      if (max_size_) {
        limits->ptMaxTrackSize = outer(*max_size_);
      }
      return 0;
    }
    case WM_DPICHANGED: {
      // The window moved to a monitor of another scale: take the size Windows suggests.
      const auto* suggested =
          reinterpret_cast<const RECT*>(l);  // NOLINT(performance-no-int-to-ptr)
      // Taking the suggested rectangle keeps the window's logical size at the new scale.
      SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_CLOSE:
      // Returning without DefWindowProcW keeps the window open; the listener decides whether it is
      // destroyed.
      listener_->on_close_requested();
      return 0;
    case WM_DESTROY:
      listener_->on_destroyed();
      return 0;
    case WM_NCDESTROY:
      // After this, the procedure sends every message for the handle to DefWindowProcW, and
      // alive() is false.
      SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
      window_ = nullptr;
      break;
    default:
      break;
  }
  return DefWindowProcW(window_, message, w, l);
}

// Without a frame the whole window is client area; the frame's styles stay, so Windows still
// snaps, shadows and animates the window. A maximized window reaches past the monitor by its
// frame's thickness: that part is left out, so that nothing of the page is cut off.
LRESULT NativeWindow::frameless_client_area(WPARAM w, LPARAM l) {
  // TRUE in w means rgrc[0] is the rectangle to shrink to the client area. Returning 0 with it
  // unchanged makes the whole window client area. If the frame and padding metrics were 4 each, a
  // maximized window would be inset 8 pixels on every side.
  if (w == TRUE && IsZoomed(window_) != FALSE) {
    auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(l);  // NOLINT(performance-no-int-to-ptr)
    const UINT dpi = GetDpiForWindow(window_);
    const int padding = GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi);
    const int x = GetSystemMetricsForDpi(SM_CXFRAME, dpi) + padding;
    const int y = GetSystemMetricsForDpi(SM_CYFRAME, dpi) + padding;
    RECT& r = params->rgrc[0];
    r.left += x;
    r.right -= x;
    r.top += y;
    r.bottom -= y;
  }
  return 0;
}

RECT NativeWindow::client_rect() const {
  RECT client{};
  // With no window, the rectangle is all zeros.
  if (window_ != nullptr) {
    GetClientRect(window_, &client);
  }
  return client;
}

void NativeWindow::set_decorated(bool decorated) {
  if (window_ == nullptr) {
    return;
  }
  // The page keeps its size and place on the screen: the window grows or shrinks around it.
  RECT client = client_rect();
  // Treats the rectangle as two points and maps them from client to screen coordinates.
  MapWindowPoints(window_, nullptr, reinterpret_cast<POINT*>(&client), 2);
  decorated_ = decorated;
  // A line of frame kept under the client area keeps the window's shadow.
  const MARGINS margins{0, 0, decorated ? 0 : 1, 0};
  // Frameless windows keep a one-pixel bottom margin; decorated ones get zero margins, which take
  // the extension away.
  DwmExtendFrameIntoClientArea(window_, &margins);
  // SWP_FRAMECHANGED makes Windows send WM_NCCALCSIZE again, and it is now answered for the new
  // decorated_ value.
  SetWindowPos(window_, nullptr, 0, 0, 0, 0,
               SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE |
                   SWP_NOOWNERZORDER);
  // A maximized or full-screen window keeps the size that Windows or set_fullscreen gave it.
  if (IsZoomed(window_) != FALSE || fullscreen()) {
    return;
  }
  RECT outer = client;
  // Frameless, the window takes the client's old screen rectangle; decorated, it grows by the
  // frame so that the client area stays in place.
  if (decorated) {
    AdjustWindowRectExForDpi(&outer, style(window_), FALSE, ex_style(window_),
                             GetDpiForWindow(window_));
  }
  SetWindowPos(window_, nullptr, outer.left, outer.top, outer.right - outer.left,
               outer.bottom - outer.top, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
}

std::optional<Monitor> NativeWindow::current_monitor() const {
  return describe_monitor(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST));
}

std::optional<Monitor> NativeWindow::primary_monitor() {
  // The primary monitor always has its top-left corner at 0,0.
  return describe_monitor(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
}

double NativeWindow::scale_factor() const {
  // With no window the DPI is 0, which scale_of reads as 1.0.
  return scale_of(window_ != nullptr ? GetDpiForWindow(window_) : 0);
}

Result<> NativeWindow::set_inner_size(LogicalSize size) {
  // Written with ! around && so that NaN fails as well.
  if (!(size.width > 0 && size.height > 0)) {
    return fail("the inner size must be positive");
  }
  const double scale = scale_factor();
  RECT r{0, 0, to_pixels(size.width, scale), to_pixels(size.height, scale)};
  // When called from create this runs before set_decorated(false), so decorated_ is still true and
  // the frame is added; set_decorated then trims it.
  if (decorated_) {
    AdjustWindowRectExForDpi(&r, style(window_), FALSE, ex_style(window_),
                             GetDpiForWindow(window_));
  }
  // SWP_NOMOVE keeps the top-left corner where it is.
  if (SetWindowPos(window_, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE) == FALSE) {
    return fail(windows::last_error_text("cannot resize the window"));
  }
  return {};
}

LogicalSize NativeWindow::inner_size() const {
  const RECT client = client_rect();
  const double scale = scale_factor();
  // Pixels divided by the scale: 900 pixels at 1.5 are 600 logical.
  return {(client.right - client.left) / scale, (client.bottom - client.top) / scale};
}

void NativeWindow::set_position(LogicalPosition position) {
  const double scale = scale_factor();
  // Sets the outer window's top-left in screen pixels, scaled by the DPI of the window's present
  // monitor, not the one it moves to.
  SetWindowPos(window_, nullptr, to_pixels(position.x, scale), to_pixels(position.y, scale), 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

Result<> NativeWindow::center() {
  const auto area = work_area(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST));
  if (!area) {
    return fail("the window is on no monitor");
  }
  RECT outer{};
  GetWindowRect(window_, &outer);
  const long width = outer.right - outer.left;
  const long height = outer.bottom - outer.top;
  // Half the leftover width, rounded: a work area 1920 wide at x 0 and a window 1001 wide give 919
  // / 2 = 459.5, so x is 460. A window larger than the area gets a negative offset and overlaps
  // both edges equally.
  const auto x =
      area->left + std::lround(static_cast<double>(area->right - area->left - width) / 2);
  const auto y =
      area->top + std::lround(static_cast<double>(area->bottom - area->top - height) / 2);
  SetWindowPos(window_, nullptr, static_cast<int>(x), static_cast<int>(y), 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  return {};
}

void NativeWindow::show() {
  ShowWindow(window_, SW_SHOW);
}

bool NativeWindow::visible() const {
  return window_ != nullptr && IsWindowVisible(window_) != FALSE;
}

void NativeWindow::request_close() {
  // Posted, so the request goes through WM_CLOSE and the listener later, as the close button's
  // does.
  PostMessageW(window_, WM_CLOSE, 0, 0);
}

void NativeWindow::destroy() {
  // After WM_NCDESTROY window_ is null, so a second call does nothing.
  if (window_ != nullptr) {
    DestroyWindow(window_);
  }
}

WindowState NativeWindow::state() const {
  WindowState s;
  const int length = GetWindowTextLengthW(window_);
  std::wstring title(static_cast<std::size_t>(length) + 1, L'\0');
  // GetWindowTextW writes at most length characters plus the null; resizing to its return value
  // drops the null.
  title.resize(static_cast<std::size_t>(GetWindowTextW(window_, title.data(), length + 1)));
  s.title = windows::to_utf8(title).value_or(std::string());
  s.inner_size = inner_size();
  RECT outer{};
  GetWindowRect(window_, &outer);
  s.scale_factor = scale_factor();
  // The outer window's top-left in screen pixels, divided by the scale.
  s.position = LogicalPosition{outer.left / s.scale_factor, outer.top / s.scale_factor};
  s.visible = visible();
  s.focused = GetForegroundWindow() == window_;
  s.maximized = IsZoomed(window_) != FALSE;
  s.minimized = IsIconic(window_) != FALSE;
  s.fullscreen = fullscreen();
  s.decorated = decorated_;
  // Going full screen takes away the thick frame, so the window is not reported as resizable then.
  s.resizable = (style(window_) & WS_THICKFRAME) != 0 && !fullscreen();
  return s;
}

void NativeWindow::minimize() {
  ShowWindow(window_, SW_MINIMIZE);
}

void NativeWindow::toggle_maximize() {
  ShowWindow(window_, IsZoomed(window_) != FALSE ? SW_RESTORE : SW_MAXIMIZE);
}

void NativeWindow::set_fullscreen(bool on) {
  // Already in the asked state: nothing to do.
  if (on == fullscreen()) {
    return;
  }
  if (on) {
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    MONITORINFO info{};
    info.cbSize = sizeof info;
    // If either query fails nothing is saved, so the window stays as it was and fullscreen() stays
    // false.
    if (GetWindowPlacement(window_, &placement) == FALSE ||
        GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &info) == FALSE) {
      return;
    }
    // Having restore_placement_ set is what makes fullscreen() true. The placement is saved before
    // the style changes, so leaving full screen brings back the same placement, a maximized one
    // included.
    restore_placement_ = placement;
    restore_style_ = GetWindowLongPtrW(window_, GWL_STYLE);
    // Taking away WS_OVERLAPPEDWINDOW removes the caption, the frame and the buttons. HWND_TOP
    // with the monitor's full rectangle then covers the whole monitor.
    SetWindowLongPtrW(window_, GWL_STYLE,
                      restore_style_ & ~static_cast<LONG_PTR>(WS_OVERLAPPEDWINDOW));
    const RECT& r = info.rcMonitor;
    SetWindowPos(window_, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
    return;
  }
  // The style comes back first and the frame is recalculated last. restore_placement_ is reset
  // before SetWindowPlacement, so messages sent during the restore already see fullscreen() as
  // false.
  SetWindowLongPtrW(window_, GWL_STYLE, restore_style_);
  // Reached only when fullscreen() is true, so the placement is present.
  const WINDOWPLACEMENT placement = *restore_placement_;
  restore_placement_.reset();
  SetWindowPlacement(window_, &placement);
  SetWindowPos(window_, nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
}

std::optional<LRESULT> NativeWindow::frameless_hit(LPARAM l) const {
  // There is no resize band while Windows draws a frame, in full screen, when maximized, or
  // without a thick frame.
  if (decorated_ || fullscreen() || IsZoomed(window_) != FALSE ||
      (style(window_) & WS_THICKFRAME) == 0) {
    return std::nullopt;
  }
  RECT outer{};
  GetWindowRect(window_, &outer);
  // GET_X_LPARAM keeps the sign, which matters for monitors left of or above the primary one,
  // where coordinates are negative.
  const POINT point{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
  // The band is kResizeBorder at the window's scale: a value of 5 at scale 1.5 gives 8 pixels (7.5
  // rounded).
  const int border = to_pixels(kResizeBorder, scale_factor());
  const LRESULT hit = edge_hit(outer, point, border);
  // HTCLIENT becomes nothing, so that DefWindowProcW does the hit test.
  return hit == HTCLIENT ? std::nullopt : std::optional<LRESULT>(hit);
}

Result<> NativeWindow::start_dragging() {
  return start_pointer_loop(HTCAPTION);
}

Result<> NativeWindow::start_resize_dragging(ResizeDirection direction) {
  // The initial value serves kSouthWest, whose case assigns nothing.
  WPARAM hit = HTBOTTOMLEFT;
  switch (direction) {
    case ResizeDirection::kNorth:
      hit = HTTOP;
      break;
    case ResizeDirection::kSouth:
      hit = HTBOTTOM;
      break;
    case ResizeDirection::kEast:
      hit = HTRIGHT;
      break;
    case ResizeDirection::kWest:
      hit = HTLEFT;
      break;
    case ResizeDirection::kNorthEast:
      hit = HTTOPRIGHT;
      break;
    case ResizeDirection::kNorthWest:
      hit = HTTOPLEFT;
      break;
    case ResizeDirection::kSouthEast:
      hit = HTBOTTOMRIGHT;
      break;
    case ResizeDirection::kSouthWest:
      break;
  }
  return start_pointer_loop(hit);
}

PhysicalPosition NativeWindow::cursor_position() {
  POINT cursor{};
  GetCursorPos(&cursor);
  return {cursor.x, cursor.y};
}

void NativeWindow::popup_menu(const MenuModel& menu, std::optional<LogicalPosition> at,
                              MenuChosen chosen) {
  POINT point{};
  // A logical client point is scaled, then mapped to the screen; with no point, the menu opens at
  // the cursor.
  if (at) {
    const double scale = scale_factor();
    point = POINT{to_pixels(at->x, scale), to_pixels(at->y, scale)};
    ClientToScreen(window_, &point);
  } else {
    GetCursorPos(&point);
  }
  auto pending = std::make_unique<PendingMenu>(PendingMenu{menu, point, std::move(chosen)});
  // If the post fails, pending still owns the menu and frees it on return.
  if (PostMessageW(window_, kShowMenuMessage, 0, reinterpret_cast<LPARAM>(pending.get())) !=
      FALSE) {
    (void)pending.release();  // the message owns it now
  }
}

Result<> NativeWindow::start_pointer_loop(WPARAM hit) {
  // GetAsyncKeyState reports the physical buttons, so with the buttons swapped the primary button
  // is VK_RBUTTON.
  const int button = GetSystemMetrics(SM_SWAPBUTTON) != 0 ? VK_RBUTTON : VK_LBUTTON;
  // The high bit is set while the button is down.
  if ((static_cast<unsigned short>(GetAsyncKeyState(button)) & 0x8000U) == 0) {
    return fail("no mouse button is pressed on the window");
  }
  POINT cursor{};
  GetCursorPos(&cursor);
  // Frees the mouse from whichever window has captured it, so that the posted press starts this
  // window's move or size loop.
  ReleaseCapture();
  // Posted, so that the call is answered before Windows' move or size loop takes over.
  PostMessageW(window_, WM_NCLBUTTONDOWN, hit, MAKELPARAM(cursor.x, cursor.y));
  return {};
}

}  // namespace qel::runtime::webview2
