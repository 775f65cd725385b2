/*
 * Decides what each webview navigation and each main-window request for a new window may do, using
 * classify_url to choose between showing the address, handing it to the system's default handler,
 * or refusing it. new_window_hook first refuses requests the user did not activate when they come
 * from an embedded frame, or when PopupAllowance reports that the opener's slot is spent. It then
 * opens a sign-in popup for the sign-in hosts or a print window for in-app print paths, and it
 * charges a grant made without the user to the allowance. Both kinds of window share one counter
 * for their labels, start hidden at about:blank, and are placed in their on_features callback.
 * navigation_hook applies stricter rules to windows whose label starts with kPopupPrefix.
 */
#include "src/lib/navigation_hooks.hpp"

#include <algorithm>
#include <string>

#include "config/app_config.hpp"
#include "runtime/base/stderr_line.hpp"
#include "runtime/os/opener.hpp"
#include "runtime/url/url.hpp"
#include "src/lib/navigation_policy.hpp"

namespace qel::app {
namespace {

// Print-window labels use this prefix rather than kPopupPrefix, so navigation_hook and the focus
// handler treat print windows like the main window, not like sign-in popups.
constexpr std::string_view kPrintPrefix = "print-";
// Every print window gets this logical size, whatever size the page requested.
constexpr runtime::LogicalSize kPrintSize{900, 1000};

// Hands the address to the user's default handler; a failure is dropped without a message.
void hand_to_system(runtime::App& app, const url::Url& url) {
  // With no Opener component registered, the address is dropped silently, and the result of
  // open_url is discarded.
  if (auto* opener = app.component<runtime::Opener>()) {
    (void)opener->open_url(url.href());
  }
}

// The main window's monitor, else the primary monitor, else nothing.
std::optional<runtime::Monitor> popup_monitor(runtime::App& app,
                                              const runtime::NewWindowRequest& request) {
  // The fallbacks run in order: the main window's current monitor, then the primary monitor. A
  // failed query, shown by an empty Result or an empty optional, moves on to the next fallback.
  const auto main = app.window(config::kMainWindowLabel);
  if (main != nullptr) {
    if (auto current = main->current_monitor(); current && current->has_value()) {
      return *current;
    }
  }
  // The primary monitor is asked of the main window, or of the requesting window when there is no
  // main window; with neither, nothing is returned and the popup is not clamped.
  const auto& reference = main != nullptr ? main : request.opener;
  if (reference != nullptr) {
    if (auto primary = reference->primary_monitor(); primary && primary->has_value()) {
      return *primary;
    }
  }
  return std::nullopt;
}

runtime::NewWindowResponse open_sign_in_popup(runtime::App& app, PopupCounter& counter,
                                              const runtime::NewWindowRequest& request,
                                              const url::Url& url) {
  runtime::WindowSpec spec;
  // fetch_add returns the previous value, so the first secondary window is "popup-0". Print
  // windows draw from the same counter, so the numbers of the two kinds never collide.
  spec.config.label = std::string(kPopupPrefix) + std::to_string(counter.fetch_add(1));
  spec.config.title =
      url.hostname().empty() ? app.config().product_name : std::string(url.hostname());
  spec.config.visible = false;  // shown once the engine has given its features
  spec.url = "about:blank";
  spec.related = request.opener;
  // The request is copied into the callback because the callback runs after this function has
  // returned, once the engine reports the page's window features.
  spec.on_features = [&app, request](runtime::Window& window,
                                     const runtime::WindowFeatures& features) {
    if (features.size) {
      (void)window.set_inner_size(*features.size);
    }
    // Without a requested position the popup stays where it was created; a requested size has
    // already been applied.
    if (!features.position) {
      return;
    }
    runtime::LogicalPosition position = *features.position;
    // Clamping needs both the size and a monitor; without either, the position is used as
    // requested.
    if (features.size) {
      if (const auto monitor = popup_monitor(app, request)) {
        position = clamp_popup_position(position, *features.size, *monitor);
      }
    }
    (void)window.set_position(position);
  };
  auto window = app.create_window(std::move(spec));
  // When creation fails, the request is denied, so the page gets no window and new_window_hook's
  // granted wrapper charges nothing.
  if (!window) {
    runtime::write_stderr_line("sign-in popup window failed: " + window.error());
    return runtime::DenyNewWindow{};
  }
  return *window;
}

runtime::NewWindowResponse open_print_window(runtime::App& app, PopupCounter& counter,
                                             const runtime::NewWindowRequest& request) {
  runtime::WindowSpec spec;
  spec.config.label = std::string(kPrintPrefix) + std::to_string(counter.fetch_add(1));
  spec.config.title = app.config().product_name;
  spec.config.inner_size = kPrintSize;
  spec.config.visible = false;
  spec.url = "about:blank";
  spec.related = request.opener;
  // Centring comes last, so it overrides the requested position that was set just before.
  spec.on_features = [](runtime::Window& window, const runtime::WindowFeatures& features) {
    if (features.position) {
      (void)window.set_position(*features.position);
    }
    (void)window.set_inner_size(kPrintSize);  // whatever size the page asked for
    (void)window.center();
  };
  auto window = app.create_window(std::move(spec));
  if (!window) {
    runtime::write_stderr_line("print window failed: " + window.error());
    return runtime::DenyNewWindow{};
  }
  return *window;
}

}  // namespace

// Monitor position and size are physical pixels and are divided by the scale factor to get logical
// ones. Taking the max with left and top keeps std::clamp's bounds ordered when the popup is
// larger than the monitor. Example: a monitor at (0,0), 2880x1800 physical, scale 2, is 1440x900
// logical; a 500x600 popup asking for (1200,-50) gets right=940 and bottom=300, so it lands at
// (940,0).
runtime::LogicalPosition clamp_popup_position(runtime::LogicalPosition requested,
                                              runtime::LogicalSize size,
                                              const runtime::Monitor& monitor) {
  const double s = monitor.scale_factor;
  const double left = monitor.position.x / s;
  const double top = monitor.position.y / s;
  const double right = std::max(left + monitor.size.width / s - size.width, left);
  const double bottom = std::max(top + monitor.size.height / s - size.height, top);
  return {std::clamp(requested.x, left, right), std::clamp(requested.y, top, bottom)};
}

// Returns true to let the webview navigate. An address that cannot be parsed is blocked.
bool navigation_hook(runtime::App& app, const runtime::Window& window, std::string_view text) {
  const auto url = url::parse(text);
  if (!url) {
    return false;
  }
  const auto origins = PolicyOrigins::from(app.config().origins);
  // A popup may show about:blank, its starting page, and any external https address. Other
  // external addresses, such as mailto or http, go to the system and are blocked. In-app and
  // refused addresses are both blocked, so a popup never shows the shell's own pages.
  if (window.label().starts_with(kPopupPrefix)) {
    if (url->href() == "about:blank") {
      return true;
    }
    switch (classify_url(*url, origins)) {
      case UrlClass::kExternal:
        if (url->scheme() == "https") {
          return true;  // the sign-in pages and where they lead stay in the popup
        }
        hand_to_system(app, *url);
        return false;
      case UrlClass::kInApp:
      case UrlClass::kRefused:
        return false;
    }
    // This line is reached only for a UrlClass value outside the three enumerators.
    return false;
  }
  // A window that is not a popup shows in-app addresses, hands external ones to the system, and
  // blocks refused ones.
  switch (classify_url(*url, origins)) {
    case UrlClass::kInApp:
      return true;
    case UrlClass::kExternal:
      hand_to_system(app, *url);
      return false;
    case UrlClass::kRefused:
      return false;
  }
  return false;
}

runtime::NewWindowResponse new_window_hook(runtime::App& app, PopupCounter& counter,
                                           PopupAllowance& allowance,
                                           const runtime::NewWindowRequest& request) {
  const auto url = url::parse(request.url);
  if (!url) {
    return runtime::DenyNewWindow{};
  }
  // A request with no opener gets an empty label, so all such requests share a single allowance
  // entry.
  const std::string opener = request.opener != nullptr ? request.opener->label() : std::string();
  // Without the user, a frame inside the page gets nothing, and the window's own document one
  // thing at a time.
  if (!request.user_activated &&
      (request.source == runtime::RequestSource::kEmbed || !allowance.available(opener))) {
    // Named by its origin only: the rest of an address may carry what is nobody else's.
    const std::string where =
        url->origin() != "null" ? url->origin() : std::string(url->scheme()) + ":";
    runtime::write_stderr_line("window `" + opener + "`: a new window for " + where +
                               " was refused: the user did not ask for it");
    return runtime::DenyNewWindow{};
  }
  // Only grants without user activation are charged, and only when the response holds a window; a
  // denial returned by a failed window creation charges nothing.
  const auto granted = [&](runtime::NewWindowResponse response) {
    if (!request.user_activated) {
      if (const auto* window = std::get_if<std::shared_ptr<runtime::Window>>(&response)) {
        allowance.spend(opener, *window);
      }
    }
    return response;
  };
  // This check runs before classification, so these hosts get a popup even though classify_url
  // would call them external.
  if (url->scheme() == "https" &&
      std::find(kSignInHosts.begin(), kSignInHosts.end(), url->hostname()) != kSignInHosts.end()) {
    return granted(open_sign_in_popup(app, counter, request, *url));
  }
  switch (classify_url(*url, PolicyOrigins::from(app.config().origins))) {
    case UrlClass::kExternal:
      hand_to_system(app, *url);
      // An address handed to the system without the user is charged with no window, so only the
      // two-second spacing limits the next request.
      if (!request.user_activated) {
        allowance.spend(opener, nullptr);
      }
      return runtime::DenyNewWindow{};
    case UrlClass::kRefused:
      return runtime::DenyNewWindow{};
    case UrlClass::kInApp:
      // Of the in-app addresses, only http(s) paths under kPrintPathPrefix open a window (a print
      // window); any other in-app request for a new window is denied.
      if ((url->scheme() == "https" || url->scheme() == "http") &&
          url->pathname().size() >= kPrintPathPrefix.size() &&
          url->pathname().starts_with(kPrintPathPrefix)) {
        return granted(open_print_window(app, counter, request));
      }
      return runtime::DenyNewWindow{};
  }
  return runtime::DenyNewWindow{};
}

}  // namespace qel::app
