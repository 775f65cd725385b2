#include "src/lib/startup.hpp"

#include <string>

#include "config/app_config.hpp"
#include "qel/deployment.hpp"
#include "runtime/async/thread_pool.hpp"
#include "runtime/opener.hpp"
#include "runtime/sql/component.hpp"
#include "runtime/stderr_line.hpp"
#include "runtime/updater/updater.hpp"
#include "src/auto_update/update_readiness.hpp"
#include "src/lib/commands.hpp"
#include "src/lib/deep_links.hpp"
#include "src/lib/navigation_hooks.hpp"
#include "src/lib/window_size.hpp"
#include "src/load_watchdog/load_watchdog.hpp"

namespace qel::app {

// The shared async runtime: command tasks, HTTP and database work. It lives as long as the
// process.
runtime::async::ThreadPool& async_runtime() {
  static auto* pool = new runtime::async::ThreadPool(runtime::async::default_worker_count());
  return *pool;
}

Services system_services() {
  return {runtime::make_system_opener(),
          std::make_shared<LoadWatchdog>(std::make_shared<SystemClock>()),
          make_single_instance_guard(), make_deep_link_registrar(),
          runtime::sql::Service::create(async_runtime(), std::string(deployment::kAppIdentifier))};
}

void register_components(runtime::Builder& builder, Services services) {
  auto watchdog = services.watchdog;
  auto popups = std::make_shared<PopupCounter>(0);

  builder.component(std::move(services.single_instance));
  builder.component(std::move(services.opener));
  builder.component(std::make_unique<runtime::sql::SqlComponent>(services.sql));
  builder.extension({
      "external-navigation",
      navigation_hook,
      [watchdog](runtime::App& app, const runtime::Window& window, std::string_view url,
                 runtime::PageLoadEvent event) { watchdog->page_load(app, window, url, event); },
  });
  builder.component(std::move(services.deep_links));
  builder.component(std::make_unique<runtime::updater::UpdaterComponent>());
  builder.manage(std::make_shared<UpdateReadiness>(), "UpdateReadiness");
  builder.commands(command_table(services.sql));
  builder.on_window_event(focus_handler);
  builder.setup([popups](runtime::App& app) {
    return startup_hook(app, [&app, popups](const runtime::NewWindowRequest& request) {
      return new_window_hook(app, *popups, request);
    });
  });
}

namespace {

void shape_and_show(runtime::Window& window) {
  (void)window.set_decorations(false);
  // No monitor, or a failed query: the window keeps its configured size and place.
  if (auto monitor = window.current_monitor(); monitor && monitor->has_value()) {
    const runtime::Monitor& m = monitor->value();
    (void)window.set_inner_size(main_window_size(m.size, m.scale_factor));
    (void)window.center();
  }
  (void)window.show();
}

}  // namespace

runtime::Result<> startup_hook(runtime::App& app, const runtime::NewWindowHook& new_window_hook) {
  if (app.window(config::kMainWindowLabel) == nullptr) {
    if (const auto* entry = app.config().window(config::kMainWindowLabel)) {
      if (auto created = app.create_window_from_config(*entry, new_window_hook); !created) {
        return runtime::fail(created.error());
      }
    }
  }
  if (auto main = app.window(config::kMainWindowLabel)) {
    shape_and_show(*main);
  }
  install_deep_links(app);
  return {};
}

void focus_handler(runtime::App& /*app*/, runtime::Window& window, runtime::WindowEvent event) {
  if (window.label().starts_with("popup-")) {
    return;
  }
  if (event.kind == runtime::WindowEventKind::kFocused ||
      event.kind == runtime::WindowEventKind::kUnfocused) {
    (void)window.set_decorations(false);
  }
}

int run(std::unique_ptr<runtime::Backend> backend, Services services) {
  runtime::Builder builder;
  register_components(builder, std::move(services));
  auto app = builder.build(config::make(), std::move(backend));
  if (!app) {
    runtime::write_stderr_line("error while running qel desktop: " + app.error());
    return 1;
  }
  if (auto ran = (*app)->run(); !ran) {
    runtime::write_stderr_line("Failed to setup app: " + ran.error());
    return 1;
  }
  return 0;
}

}  // namespace qel::app
