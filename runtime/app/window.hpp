// A window with one webview, as the backends provide it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "runtime/app/config.hpp"
#include "runtime/app/native_ui.hpp"
#include "runtime/base/geometry.hpp"
#include "runtime/base/result.hpp"

namespace qel::runtime {

enum class WindowEventKind {
  kFocused,
  kUnfocused,
  kResized,
  kMoved,
  kCloseRequested,
  kDestroyed,
  // The process that ran the window's page has ended (crashed, killed, out of memory): the
  // window shows a page that no longer answers until it loads one anew.
  kRendererGone,
  // The engine could not give the window its page (detail: why); the window closes next.
  kFailed,
};

struct WindowEvent {
  WindowEventKind kind;
  // For kRendererGone: how the engine says the process ended ("crashed", ...); for kFailed:
  // the engine's error.
  std::string detail{};
};

// The edge or corner a resize drag moves.
enum class ResizeDirection {
  kNorth,
  kSouth,
  kEast,
  kWest,
  kNorthEast,
  kNorthWest,
  kSouthEast,
  kSouthWest,
};

// The width of the band along a frameless window's edges, in logical pixels, that resizes
// the window when the pointer presses in it (scaled with the monitor).
inline constexpr double kResizeBorder = 6;

// What a window reports about itself.
struct WindowState {
  std::string title;
  LogicalSize inner_size;
  std::optional<LogicalPosition> position;
  double scale_factor = 1.0;
  bool visible = false;
  bool focused = false;
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
  bool decorated = true;
  bool resizable = true;
};

// Window operations are made on the main thread, except navigate(), which any thread may
// call: the backend carries it out on the event loop.
class Window {
 public:
  Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;
  virtual Result<> set_decorations(bool decorated) = 0;
  virtual Result<bool> is_decorated() const = 0;
  virtual Result<std::optional<Monitor>> current_monitor() const = 0;
  virtual Result<std::optional<Monitor>> primary_monitor() const = 0;
  virtual Result<> set_inner_size(LogicalSize size) = 0;
  virtual Result<LogicalSize> inner_size() const = 0;
  virtual Result<> set_position(LogicalPosition position) = 0;
  virtual Result<> center() = 0;
  virtual Result<> show() = 0;
  virtual Result<bool> is_visible() const = 0;
  virtual Result<> close() = 0;
  virtual Result<> navigate(std::string url) = 0;
  virtual std::string url() const = 0;

  virtual Result<WindowState> state() const = 0;
  virtual Result<> minimize() = 0;
  virtual Result<> toggle_maximize() = 0;
  virtual Result<> set_fullscreen(bool fullscreen) = 0;
  // Moves the window with the pointer while the primary button stays down.
  virtual Result<> start_dragging() = 0;
  // Resizes the window from the edge or corner with the pointer while the primary button
  // stays down (from a press on the page).
  virtual Result<> start_resize_dragging(ResizeDirection direction) = 0;
  // Where the pointer is on the screen, in physical pixels.
  virtual Result<PhysicalPosition> cursor_position() const = 0;
  // Opens the print dialog for the page.
  virtual Result<> print() = 0;
  // Shows the menu as a context menu over the window: at the point (logical pixels from the
  // top-left of the window's page), or at the pointer. Answers once the menu is up; the
  // choice, if any, is reported later.
  virtual Result<> popup_menu(const MenuModel& menu, std::optional<LogicalPosition> at,
                              MenuChosen chosen) = 0;
  // Hands an event's text to the window's top document, while that document has `origin` as
  // the engine holds it: one that has replaced the addressee while the event was on its way,
  // or that the engine shows sandboxed into an opaque origin, gets nothing.
  virtual void deliver_to_page(const std::string& text, const std::string& origin) = 0;
};

// The size and position a page asked for when it opened a window, as far as it gave them.
struct WindowFeatures {
  std::optional<LogicalSize> size;
  std::optional<LogicalPosition> position;
};

// A page's request for a new window. The window's features reach the window that answers
// it through WindowSpec::on_features: some engines report them only once the new view exists.
// Which document of the opener asked for a window, as the engine tells it.
enum class RequestSource {
  kTopDocument,  // the window's own document
  kEmbed,        // a frame inside it
  kUnknown,      // the engine does not say
};

// A page's request for a new window. The facts are the engine's, never the page's own say:
// the backend fills in what its engine reports.
struct NewWindowRequest {
  std::string url;
  std::shared_ptr<Window> opener;
  RequestSource source = RequestSource::kTopDocument;
  // Whether the user was interacting with the requesting document (a click, a key) when it
  // asked.
  bool user_activated = true;
};

struct DenyNewWindow {};
using NewWindowResponse = std::variant<DenyNewWindow, std::shared_ptr<Window>>;
using NewWindowHook = std::function<NewWindowResponse(const NewWindowRequest&)>;

// Everything a backend needs to build a window.
struct WindowSpec {
  WindowConfig config;
  std::string url;  // absolute
  NewWindowHook new_window_hook;
  // When set, the new webview shares this window's engine environment (the engine requires
  // it of a window that takes the place of a requested one). Such a window starts blank and
  // the engine loads the requested address into it.
  std::shared_ptr<Window> related;
  // For a window that answers a new-window request: called once with the requested
  // features, before the window is first shown.
  std::function<void(Window&, const WindowFeatures&)> on_features;
};

}  // namespace qel::runtime
