/*
 * Puts an icon in the Windows notification area and turns the shell's mouse callbacks into tray
 * events or a pop-up menu. create_notify_icon makes a NotifyIcon and calls start, which registers
 * the window class once per process, creates a hidden window, stores the object's pointer in the
 * window's user data and then shows the icon. The shell posts kCallback to that window, and
 * procedure finds the object through the user data and passes the mouse message to callback. show
 * adds or modifies the icon from the current settings and remove deletes it; added_ records which
 * of the two the shell needs next.
 */
#include "runtime/webview2/notify_icon.hpp"

// clang-format off
#include "runtime/webview2/sdk.hpp"
#include <shellapi.h>
// clang-format on

#include <algorithm>
#include <string>

#include "runtime/webview2/popup_menu.hpp"
#include "runtime/windows/text.hpp"

namespace qel::runtime::webview2 {
namespace {

constexpr wchar_t kClass[] = L"qel notify icon";
// The private message the shell posts for activity on the icon. Because no icon version is set, l
// carries the mouse message itself, such as WM_RBUTTONUP.
constexpr UINT kCallback = WM_APP + 2;

// An icon handle of the picture: 32-bit BGRA with its alpha, and an empty mask.
HICON icon_of(const Image& image) {
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = static_cast<LONG>(image.width);
  header.bV5Height = -static_cast<LONG>(image.height);  // top-down
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                   &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (color == nullptr) {
    return nullptr;
  }
  auto* out = static_cast<std::uint8_t*>(bits);
  // Converts RGBA to the DIB's BGRA by swapping bytes 0 and 2 of each pixel. The bound i + 3 <
  // size stops at the last whole pixel: 8 bytes copy the pixels at i = 0 and i = 4, and a trailing
  // partial pixel is skipped.
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    out[i] = image.rgba[i + 2];
    out[i + 1] = image.rgba[i + 1];
    out[i + 2] = image.rgba[i];
    out[i + 3] = image.rgba[i + 3];
  }
  HBITMAP mask =
      CreateBitmap(static_cast<int>(image.width), static_cast<int>(image.height), 1, 1, nullptr);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = color;
  info.hbmMask = mask;
  HICON icon = CreateIconIndirect(&info);
  // CreateIconIndirect copies both bitmaps into the icon, so they are deleted here whether or not
  // the icon was made.
  DeleteObject(color);
  DeleteObject(mask);
  return icon;
}

class NotifyIcon final : public TrayIcon {
 public:
  NotifyIcon(TraySettings settings, std::function<void(const TrayEvent&)> on_event)
      : settings_(std::move(settings)), on_event_(std::move(on_event)) {}

  // Order matters here. The icon leaves the shell first, while window_ still names it in data().
  // The user data is cleared before DestroyWindow so that procedure no longer reaches this object
  // during the destruction messages.
  ~NotifyIcon() override {
    remove();
    if (icon_ != nullptr) {
      DestroyIcon(icon_);
    }
    if (window_ != nullptr) {
      SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
      DestroyWindow(window_);
    }
  }

  Result<> start() {
    // The class is registered once per process. A class that already exists counts as success, so
    // a failed first attempt of that kind still sets the flag.
    static bool registered = false;
    if (!registered) {
      WNDCLASSEXW window_class{};
      window_class.cbSize = sizeof window_class;
      window_class.lpfnWndProc = &NotifyIcon::procedure;
      window_class.hInstance = GetModuleHandleW(nullptr);
      window_class.lpszClassName = kClass;
      if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return fail(windows::last_error_text("cannot register the tray icon's window class"));
      }
      registered = true;
    }
    // A hidden top-level window: menus need one that can come to the front.
    window_ = CreateWindowExW(WS_EX_TOOLWINDOW, kClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    if (window_ == nullptr) {
      return fail(windows::last_error_text("cannot create the tray icon's window"));
    }
    // From here on procedure reaches this object. Messages sent during CreateWindowExW find null
    // user data and go to DefWindowProcW.
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // start's result is show's. On failure create_notify_icon returns the error, and the
    // unique_ptr's destructor removes the window.
    return show();
  }

  Result<> update(const TraySettings& settings) override {
    // The settings are replaced as a whole and applied again; visible false takes the icon out of
    // the area.
    settings_ = settings;
    return show();
  }

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    auto* self = reinterpret_cast<NotifyIcon*>(  // NOLINT(performance-no-int-to-ptr)
        GetWindowLongPtrW(window, GWLP_USERDATA));
    // self is null before start stores the pointer and after the destructor clears it, so late
    // callbacks are ignored.
    if (self != nullptr && message == kCallback) {
      self->callback(static_cast<UINT>(l));
      return 0;
    }
    return DefWindowProcW(window, message, w, l);
  }

  void callback(UINT mouse) {
    POINT at{};
    GetCursorPos(&at);
    // A menu counts only when present and non-empty; with an empty menu, a right click sends a
    // "Right" click event instead.
    const bool menu = settings_.menu && !settings_.menu->entries.empty();
    const auto click = [&](TrayEvent::Kind kind, const char* button) {
      if (on_event_) {
        on_event_(TrayEvent{kind, button, {at.x, at.y}, 0});
      }
    };
    // Button-down messages, mouse moves and a right double click reach default and are ignored.
    switch (mouse) {
      case WM_LBUTTONUP:
        if (menu && settings_.show_menu_on_left_click) {
          show_menu(at);
        } else {
          click(TrayEvent::Kind::kClick, "Left");
        }
        break;
      case WM_LBUTTONDBLCLK:
        click(TrayEvent::Kind::kDoubleClick, "Left");
        break;
      case WM_RBUTTONUP:
        if (menu) {
          show_menu(at);
        } else {
          click(TrayEvent::Kind::kClick, "Right");
        }
        break;
      case WM_MBUTTONUP:
        click(TrayEvent::Kind::kClick, "Middle");
        break;
      default:
        break;
    }
  }

  void show_menu(POINT at) {
    // The callback captures its own copy of the handler instead of reaching it through this.
    const auto on_event = on_event_;
    // Returns only once the menu has closed; a chosen entry comes back as kMenuItem with its rid,
    // an empty button name and no position.
    track_popup_menu(window_, *settings_.menu, at, [on_event](std::uint32_t rid) {
      if (on_event) {
        on_event(TrayEvent{TrayEvent::Kind::kMenuItem, "", {}, rid});
      }
    });
  }

  NOTIFYICONDATAW data() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    // The pair of window_ and uID 1 identifies the icon for NIM_ADD, NIM_MODIFY and NIM_DELETE
    // alike.
    data.uID = 1;
    return data;
  }

  Result<> show() {
    if (!settings_.visible) {
      remove();
      return {};
    }
    NOTIFYICONDATAW d = data();
    d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    d.uCallbackMessage = kCallback;
    // The old handle is destroyed only after the shell holds the new one, so the shell never shows
    // a destroyed icon. It is destroyed even when the call fails.
    HICON previous = icon_;
    icon_ = settings_.icon != nullptr ? icon_of(*settings_.icon) : nullptr;
    // With no picture, or a failed conversion, the executable's icon resource 1 is used. icon_
    // stays null then, so that shared handle is never passed to DestroyIcon.
    d.hIcon = icon_ != nullptr ? icon_ : LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
    const auto tip = windows::to_wide(settings_.tooltip).value_or(std::wstring());
    // One slot is kept for the terminator, which the zeroed d already holds. For example, with a
    // 128-character szTip a 200-character tip keeps its first 127.
    const std::size_t length = std::min(tip.size(), std::size(d.szTip) - 1);
    std::copy_n(tip.begin(), length, d.szTip);
    const BOOL done = Shell_NotifyIconW(added_ ? NIM_MODIFY : NIM_ADD, &d);
    if (previous != nullptr) {
      DestroyIcon(previous);
    }
    // added_ stays unchanged on failure, so a failed first add is tried again as NIM_ADD on the
    // next show.
    if (done == FALSE) {
      return fail("the notification area did not take the tray icon");
    }
    added_ = true;
    return {};
  }

  // Does nothing when the icon is not in the area, so the destructor and a hidden icon can call it
  // freely.
  void remove() {
    if (added_) {
      NOTIFYICONDATAW d = data();
      Shell_NotifyIconW(NIM_DELETE, &d);
      added_ = false;
    }
  }

  TraySettings settings_;
  std::function<void(const TrayEvent&)> on_event_;
  HWND window_ = nullptr;
  HICON icon_ = nullptr;
  bool added_ = false;
};

}  // namespace

Result<std::unique_ptr<TrayIcon>> create_notify_icon(
    const TraySettings& settings, std::function<void(const TrayEvent&)> on_event) {
  auto icon = std::make_unique<NotifyIcon>(settings, std::move(on_event));
  if (auto started = icon->start(); !started) {
    return fail(started.error());
  }
  return std::unique_ptr<TrayIcon>(std::move(icon));
}

}  // namespace qel::runtime::webview2
