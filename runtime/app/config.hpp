// The application's compiled-in configuration as the runtime sees it: identity, window
// entries, component sections and built-in assets. Read-only once built.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/base/geometry.hpp"
#include "runtime/web/assets.hpp"

namespace qel::url {
class Url;
}

namespace qel::runtime {

// Title-bar settings for platforms with an overlay title bar; the GTK and Windows
// backends have no such title bar and ignore them.
struct OverlayTitleBar {
  bool overlay = false;
  bool hidden_title = false;
  std::optional<LogicalPosition> control_buttons_position;
};

struct WindowConfig {
  std::string label;
  bool create = true;  // opened by the runtime itself when the event loop starts
  std::string url;     // relative to the local asset origin, or absolute
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  std::optional<LogicalSize> max_inner_size;
  std::optional<LogicalPosition> position;
  bool visible = true;
  bool decorations = true;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focus = true;
  bool focusable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool shadow = true;
  bool native_drag_drop = false;
  std::optional<std::string> user_agent;
  std::optional<std::string> extra_engine_arguments;
  bool incognito = false;
  bool zoom_hotkeys = false;
  bool browser_extensions = false;
  bool assets_over_https = false;
  std::optional<bool> devtools;
  std::optional<std::string> background_color;
  std::optional<std::string> background_throttling;
  bool scripts_disabled = false;
  bool link_preview = true;
  OverlayTitleBar overlay_title_bar;
};

// What the web engine of every webview is started with.
struct EngineConfig {
  // The engine arguments as the product defines them (a Chromium-style switch line).
  std::string arguments;
  // The arguments' effects that the embedded engine supports directly.
  bool media_without_user_gesture = false;
};

// Origins the runtime serves and trusts.
struct OriginConfig {
  std::string hosted_host;          // the hosted application's host, https only
  std::string asset_scheme;         // custom-scheme form of the local asset origin
  std::string asset_host;           // http form of the local asset origin
  std::string development_url;      // development server, named by access control only
  std::string product_scheme;       // the product's own URL scheme
  std::string test_trust_cert_pem;  // empty outside test and demo builds
  // Whether the engine itself answers the http form of the asset origin (Windows), so that
  // no server on the network can stand in for the shell's own pages.
  bool engine_serves_asset_host = false;

  std::string hosted_origin() const { return "https://" + hosted_host; }
  // Whether the address is the hosted application's: https on exactly the hosted host (port
  // and path are not looked at).
  bool is_hosted(const url::Url& url) const;
  // The local asset origin in the form this platform's engine loads it: the http form where
  // the engine answers that host itself, else the custom scheme.
  std::string asset_origin() const {
    return engine_serves_asset_host ? "http://" + asset_host : asset_scheme + "://localhost";
  }
};

class Config {
 public:
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::string description;
  std::string authors;
  OriginConfig origins;
  EngineConfig engine;
  std::vector<WindowConfig> windows;
  std::map<std::string, nlohmann::json, std::less<>> sections;
  nlohmann::json access_control = nlohmann::json::object();
  AssetTable assets;

  const WindowConfig* window(std::string_view label) const;
  const nlohmann::json* section(std::string_view name) const;
  // The built-in asset for a request path (query and fragment ignored), decompressed.
  std::optional<ServedAsset> asset(std::string_view request_path) const {
    return assets.serve(request_path);
  }
  // An address of the local asset origin for a relative entry URL; absolute URLs pass through.
  std::string resolve_url(std::string_view url) const;
};

}  // namespace qel::runtime
