/*
 * Pins the values that qel::config::make returns: the product identity and version, the hosted,
 * asset and product-scheme origins, the one main window's settings, the component sections, and
 * how resolve_url places addresses. Values that differ between builds, such as the identifier, the
 * hosted host and the fallback origin, are compared against macros that the build passes in.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/app_config.hpp"

namespace {

TEST(Configuration, IdentityAndOrigins) {
  const auto c = qel::config::make();
  EXPECT_EQ(c.product_name, "qel");
  EXPECT_EQ(c.version, "0.1.24");
  EXPECT_EQ(c.identifier, QEL_APP_IDENTIFIER_FOR_TESTS);
  EXPECT_EQ(c.package_name, "qel-desktop");
  EXPECT_EQ(c.description, "qel Desktop");
  EXPECT_EQ(c.authors, "qel");
  EXPECT_EQ(c.origins.hosted_origin(), "https://" QEL_HOSTED_HOST_FOR_TESTS);
  EXPECT_EQ(c.origins.asset_origin(), "qel-shell://localhost");
  EXPECT_EQ(c.origins.asset_host, "qel-shell.localhost");
  EXPECT_EQ(c.origins.product_scheme, "qel");
  EXPECT_TRUE(c.engine.media_without_user_gesture);
}

TEST(Configuration, TheOneMainWindowEntry) {
  const auto c = qel::config::make();
  // Exactly one window entry exists. Lookup by label gives null for any other label, including a
  // popup-style one.
  ASSERT_EQ(c.windows.size(), 1U);
  const auto* w = c.window("main");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(c.window("popup-0"), nullptr);
  EXPECT_FALSE(w->create);
  // The window's url is stored relative and becomes a full address only through resolve_url.
  EXPECT_EQ(c.resolve_url(w->url), "qel-shell://localhost/index.html");
  EXPECT_EQ(w->title, "qel");
  EXPECT_EQ(w->inner_size, (qel::runtime::LogicalSize{800, 600}));
  EXPECT_EQ(w->min_inner_size, (qel::runtime::LogicalSize{800, 600}));
  // Both are optionals left empty, so no upper size bound and no fixed position come from the
  // configuration.
  EXPECT_FALSE(w->max_inner_size);
  EXPECT_FALSE(w->position);
  // The window starts hidden; the startup tests show it being shaped first and shown last.
  EXPECT_FALSE(w->visible);
  EXPECT_TRUE(w->decorations);
  EXPECT_FALSE(w->center);
  EXPECT_TRUE(w->resizable && w->maximizable && w->minimizable && w->closable);
  EXPECT_TRUE(w->focus && w->focusable);
  EXPECT_FALSE(w->fullscreen || w->maximized || w->transparent);
  EXPECT_FALSE(w->always_on_top || w->always_on_bottom || w->visible_on_all_workspaces ||
               w->content_protected || w->skip_taskbar);
  EXPECT_TRUE(w->shadow);
  EXPECT_FALSE(w->native_drag_drop);
  EXPECT_FALSE(w->user_agent || w->extra_engine_arguments || w->devtools);
  EXPECT_FALSE(w->incognito || w->zoom_hotkeys || w->browser_extensions || w->assets_over_https);
  EXPECT_FALSE(w->scripts_disabled);
  EXPECT_TRUE(w->link_preview);
}

TEST(Configuration, ComponentSections) {
  const auto c = qel::config::make();
  const auto* deep_link = c.section("deep-link");
  ASSERT_NE(deep_link, nullptr);
  // The section is compared as a whole JSON value, so any extra key or scheme fails the test.
  EXPECT_EQ(*deep_link, (nlohmann::json{{"desktop", {{"schemes", {"qel"}}}}}));

  const auto* updater = c.section("updater");
  ASSERT_NE(updater, nullptr);
  // Two endpoints, in this order: the hosted update API and a static file on the fallback origin.
  // Their double-brace placeholders stay unexpanded in the configuration.
  EXPECT_EQ((*updater)["endpoints"],
            (nlohmann::json{"https://" QEL_HOSTED_HOST_FOR_TESTS
                            "/api/desktop/update/{{target}}/{{arch}}/{{current_version}}",
                            QEL_FALLBACK_ORIGIN_FOR_TESTS
                            "/downloads/updates/{{target}}-{{arch}}.json"}));
  EXPECT_EQ((*updater)["windows"], (nlohmann::json{{"installMode", "passive"}}));
  // Only the key's length is checked here, not its text.
  EXPECT_EQ((*updater)["pubkey"].get<std::string>().size(), 152U);

  // Absent sections, the empty name among them, give null rather than an empty object.
  EXPECT_EQ(c.section("single-instance"), nullptr);
  EXPECT_EQ(c.section(""), nullptr);
}

TEST(Configuration, RelativeAddressesResolveOnTheAssetOrigin) {
  const auto c = qel::config::make();
  // Relative paths, with or without a leading slash, gain the asset origin and keep their query.
  // Absolute addresses of any scheme pass through unchanged.
  EXPECT_EQ(c.resolve_url("index.html"), "qel-shell://localhost/index.html");
  EXPECT_EQ(c.resolve_url("/index.html?recover=slow&attempt=1"),
            "qel-shell://localhost/index.html?recover=slow&attempt=1");
  EXPECT_EQ(c.resolve_url("https://example.com/x"), "https://example.com/x");
  EXPECT_EQ(c.resolve_url("about:blank"), "about:blank");
  // Where the engine answers the asset host itself (WebView2), the shell's pages live on the
  // http form of the asset origin.
  auto windows = qel::config::make();
  windows.origins.engine_serves_asset_host = true;
  EXPECT_EQ(windows.resolve_url("index.html"), "http://qel-shell.localhost/index.html");
  EXPECT_EQ(windows.resolve_url("/index.html?recover=slow"),
            "http://qel-shell.localhost/index.html?recover=slow");
}

}  // namespace
