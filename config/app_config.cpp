/*
 * Builds the desktop app's whole runtime configuration in one call to make(), which the header
 * says runs once at startup. It sets the product identity, the allowed origins and the engine
 * arguments, then adds one main window from main_window() and the deep-link and updater sections,
 * with updater_section() giving the latter. It also sets the embedded start-page assets and the
 * access-control rules, which are parsed from compiled-in JSON texts. Nothing is cached between
 * calls.
 */
#include "config/app_config.hpp"

#include <string>

#include "frontend/embedded_assets.hpp"
#include "qel/capabilities.hpp"
#include "qel/deployment.hpp"

namespace qel::config {
namespace {

// The window is described but neither created nor shown here. The inner size and the minimum are
// both 800 × 600, so the user can enlarge the window but never shrink it below its starting size.
runtime::WindowConfig main_window() {
  runtime::WindowConfig w;
  w.label = kMainWindowLabel;
  w.create = false;  // the startup hook creates, sizes and shows it
  w.url = "index.html";
  w.title = "qel";
  w.inner_size = {800, 600};
  w.min_inner_size = runtime::LogicalSize{800, 600};
  w.visible = false;
  w.decorations = true;
  w.center = false;
  w.resizable = w.maximizable = w.minimizable = w.closable = true;
  w.focus = w.focusable = true;
  w.fullscreen = w.maximized = w.transparent = false;
  w.always_on_top = w.always_on_bottom = w.visible_on_all_workspaces = false;
  w.content_protected = w.skip_taskbar = false;
  w.shadow = true;
  w.native_drag_drop = false;  // drops go to the page's own drag-and-drop events
  w.incognito = false;         // cookies and storage persist across launches
  w.zoom_hotkeys = w.browser_extensions = false;
  w.assets_over_https = false;
  w.scripts_disabled = false;
  w.link_preview = true;
  w.overlay_title_bar = {true, true, runtime::LogicalPosition{19, 17}};
  return w;
}

// The placeholders in double braces stay in the text as written; the updater fills them per
// request. The first endpoint asks the hosted API with the current version. The second reads a
// static per-target, per-arch manifest from the fallback origin.
nlohmann::json updater_section() {
  return {
      {"endpoints",
       {std::string(deployment::kHostedOrigin) +
            "/api/desktop/update/{{target}}/{{arch}}/{{current_version}}",
        std::string(deployment::kFallbackManifestOrigin) +
            "/downloads/updates/{{target}}-{{arch}}.json"}},
      {"pubkey", std::string(deployment::kUpdaterPubkey)},
      {"windows", {{"installMode", "passive"}}},
  };
}

}  // namespace

runtime::Config make() {
  runtime::Config c;
  c.product_name = "qel";
  c.version = QEL_APP_VERSION;  // the project version, set by the build
  c.identifier = std::string(deployment::kAppIdentifier);
  c.package_name = "qel-desktop";
  c.description = "qel Desktop";
  c.authors = "qel";
  // The braced initializer is positional, so adding or reordering a field of the origins type
  // silently shifts every value after it. Only the last flag differs by platform.
  c.origins = {
      std::string(deployment::kHostedHost),
      "qel-shell",
      "qel-shell.localhost",
      "http://localhost:3000/",
      "qel",
      std::string(deployment::kTestTrustCertPem),
#ifdef _WIN32
      true,  // WebView2 answers the asset host itself
#else
      false,
#endif
  };
  // Also positional: one string of engine switches, then a flag. The autoplay switch matches the
  // window's media behaviour, so the start page can play sound without a gesture.
  c.engine = {
      "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
      "--autoplay-policy=no-user-gesture-required",
      true,
  };
  c.windows = {main_window()};
  c.sections.emplace("deep-link", nlohmann::json{{"desktop", {{"schemes", {"qel"}}}}});
  c.sections.emplace("updater", updater_section());
  c.assets = runtime::AssetTable(frontend::embedded_assets());
  // nlohmann::json::parse throws on malformed text, so a broken compiled-in capability makes
  // make() throw at startup rather than run with partial rules.
  c.access_control = {
      {"application", nlohmann::json::parse(capabilities::kApplication)},
      {"capability", nlohmann::json::array({nlohmann::json::parse(capabilities::kMain),
                                            nlohmann::json::parse(capabilities::kStartPage)})},
  };
  return c;
}

}  // namespace qel::config
