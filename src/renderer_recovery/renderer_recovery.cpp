#include "src/renderer_recovery/renderer_recovery.hpp"

#include <string>

#include "config/app_config.hpp"
#include "runtime/base/stderr_line.hpp"
#include "runtime/url/url.hpp"

namespace qel::app {
namespace {

std::string start_page(const runtime::Config& config) {
  return config.origins.asset_origin() + "/index.html";
}

}  // namespace

std::string RendererRecovery::crash_page(const runtime::Config& config) {
  return start_page(config) + "?recover=webkit-crash";
}

void RendererRecovery::renderer_gone(runtime::App& app, runtime::Window& window,
                                     std::string_view reason) {
  const std::string what =
      "window `" + window.label() + "`: the page's process ended (" + std::string(reason) + ")";
  if (window.label() != config::kMainWindowLabel) {
    // A print window or a sign-in pop-up is not worth a second try: the user opens it again.
    runtime::write_stderr_line(what + "; the window is closed");
    (void)window.close();
    return;
  }
  const auto now = clock_->now();
  const auto previous = last_loss_.find(window.label());
  const bool again = previous != last_loss_.end() && now - previous->second < kRepeatWindow;
  last_loss_.insert_or_assign(window.label(), now);
  if (again) {
    runtime::write_stderr_line(what + " again; back to the start screen");
    (void)window.navigate(crash_page(app.config()));
    return;
  }
  // The page it showed, loaded anew; a window that showed nothing yet gets the start page.
  std::string address = window.url();
  if (!url::parse(address)) {
    address = start_page(app.config());
  }
  runtime::write_stderr_line(what + "; loading the page again");
  (void)window.navigate(std::move(address));
}

}  // namespace qel::app
