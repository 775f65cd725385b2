/*
 * Assembles and runs the desktop application. system_services builds the real services, sharing
 * one SystemClock between the load watchdog, the update worker and renderer recovery.
 * register_components registers them in a fixed order, together with the navigation extension, the
 * window-event handler and a setup step that runs startup_hook. startup_hook creates the main
 * window (bound to new_window_hook, with a popup counter and allowance shared across requests),
 * shapes and shows it, starts the update worker and then installs deep links. run wraps all of
 * this, records a failure of the update worker or of the main window, and turns it into exit
 * status 1 and a message for the user.
 */
#include "src/lib/startup.hpp"

#include <memory>
#include <optional>
#include <string>

#include "config/app_config.hpp"
#include "qel/deployment.hpp"
#include "runtime/async/thread_pool.hpp"
#include "runtime/base/stderr_line.hpp"
#include "runtime/os/opener.hpp"
#include "runtime/sql/component.hpp"
#include "runtime/updater/updater.hpp"
#include "src/auto_update/update_readiness.hpp"
#include "src/auto_update/update_worker.hpp"
#include "src/lib/commands.hpp"
#include "src/lib/deep_links.hpp"
#include "src/lib/navigation_hooks.hpp"
#include "src/lib/window_size.hpp"
#include "src/load_watchdog/load_watchdog.hpp"
#include "src/renderer_recovery/renderer_recovery.hpp"

namespace qel::app {

// The pool is created with new and never deleted, so it stays usable until the process exits,
// whatever the order of static destruction. Initialisation of a function-local static happens once
// even when several threads call this function.
runtime::async::ThreadPool& async_runtime() {
  static auto* pool = new runtime::async::ThreadPool(runtime::async::default_worker_count());
  return *pool;
}

namespace {

// The SQL service's own workers: a statement (which may run up to its time limit) or a wait
// for a busy database never holds up the commands on the shared async runtime.
runtime::async::ThreadPool& sql_runtime() {
  // Four workers named "qel-sql", kept alive for the whole process in the same way as the async
  // runtime.
  static auto* pool = new runtime::async::ThreadPool(4, "qel-sql");
  return *pool;
}

}  // namespace

Services system_services() {
  auto clock = std::make_shared<SystemClock>();
  auto watchdog = std::make_shared<LoadWatchdog>(clock);
  // The worker receives a predicate that reads the watchdog's hosted_app_loaded flag. Capturing
  // the shared pointers keeps the clock and the watchdog alive for as long as the worker can call
  // the predicate.
  auto start_worker = [clock, watchdog](const runtime::AppHandle& app) {
    return start_update_worker(
        app, clock, [watchdog] { return watchdog->hosted_app_loaded.load(); }, async_runtime());
  };
  // These values initialise the Services fields in declaration order; tell_user is left empty.
  return {runtime::make_system_opener(),
          watchdog,
          make_single_instance_guard(),
          make_deep_link_registrar(),
          runtime::sql::Service::create(sql_runtime(), std::string(deployment::kAppIdentifier)),
          std::move(start_worker),
          std::make_shared<RendererRecovery>(clock)};
}

void register_components(runtime::Builder& builder, Services services) {
  auto watchdog = services.watchdog;
  auto recovery = services.renderer_recovery != nullptr
                      ? services.renderer_recovery
                      : std::make_shared<RendererRecovery>(std::make_shared<SystemClock>());
  auto popups = std::make_shared<PopupCounter>(0);

  // The order is the registration order: single instance first, then the opener, SQL and the
  // navigation extension, with deep links fifth.
  builder.component(std::move(services.single_instance));
  builder.component(std::move(services.opener));
  builder.component(std::make_unique<runtime::sql::SqlComponent>(services.sql));
  // The extension gives every webview navigation_hook and forwards each page-load event to the
  // watchdog.
  builder.extension({
      "external-navigation",
      navigation_hook,
      [watchdog](runtime::App& app, const runtime::Window& window, std::string_view url,
                 runtime::PageLoadEvent event) { watchdog->page_load(app, window, url, event); },
  });
  builder.component(std::move(services.deep_links));
  builder.component(std::make_unique<runtime::updater::UpdaterComponent>());
  builder.manage(std::make_shared<UpdateReadiness>(), "UpdateReadiness");
  builder.commands(command_table(services.sql), async_runtime());
  // A document's unfinished transactions are rolled back when it ends (the SQL component
  // follows the page channel's documents).
  builder.on_window_event(
      [recovery](runtime::App& app, runtime::Window& window, const runtime::WindowEvent& event) {
        // A renderer-gone event goes to recovery first; every event, including that one, then
        // reaches focus_handler.
        if (event.kind == runtime::WindowEventKind::kRendererGone) {
          recovery->renderer_gone(app, window, event.detail);
        }
        focus_handler(app, window, event);
      });
  // There is one allowance and one counter per process, so the limits hold across all requests
  // made by the main window.
  auto allowance = std::make_shared<PopupAllowance>();
  builder.setup([popups, allowance,
                 start_worker = std::move(services.start_update_worker)](runtime::App& app) {
    return startup_hook(
        app,
        [&app, popups, allowance](const runtime::NewWindowRequest& request) {
          return new_window_hook(app, *popups, *allowance, request);
        },
        start_worker);
  });
}

namespace {

// Removes the frame, then sizes the window to the 16:9 rule for its monitor and centres it before
// showing it.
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

// The main window is created only when it does not exist yet and the configuration has an entry
// for it; a missing entry is not an error. A creation failure, or a failure of the update worker,
// ends setup before deep links are installed.
runtime::Result<> startup_hook(
    runtime::App& app, const runtime::NewWindowHook& new_window_hook,
    const std::function<runtime::Result<>(const runtime::AppHandle&)>& start_update_worker) {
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
  if (start_update_worker) {
    if (auto started = start_update_worker(app.shared_from_this()); !started) {
      return started;
    }
  }
  install_deep_links(app);
  return {};
}

// Decorations are removed again on every focus change of a window that is not a popup; popups keep
// their frame.
void focus_handler(runtime::App& /*app*/, runtime::Window& window,
                   const runtime::WindowEvent& event) {
  if (window.label().starts_with(kPopupPrefix)) {
    return;
  }
  if (event.kind == runtime::WindowEventKind::kFocused ||
      event.kind == runtime::WindowEventKind::kUnfocused) {
    (void)window.set_decorations(false);
  }
}

int run(std::unique_ptr<runtime::Backend> backend, Services services) {
  // An update worker that cannot start stops the process with its own message; only a
  // failed main window is a failed setup.
  auto worker_failure = std::make_shared<std::optional<std::string>>();
  if (services.start_update_worker) {
    // The wrapper stores the worker's own error so that run can report it instead of the generic
    // setup message.
    services.start_update_worker = [start = std::move(services.start_update_worker),
                                    worker_failure](const runtime::AppHandle& app) {
      auto started = start(app);
      if (!started) {
        *worker_failure = started.error();
      }
      return started;
    };
  }
  auto tell_user = std::move(services.tell_user);
  // Writes the message to standard error, shows it to the user when a tell_user function is set,
  // and returns exit status 1.
  const auto fatal = [&tell_user](const std::string& message) {
    runtime::write_stderr_line(message);
    if (tell_user) {
      tell_user(message);
    }
    return 1;
  };
  runtime::Builder builder;
  register_components(builder, std::move(services));
  // A main window that the engine could not give its page closes, and with it the program:
  // the user is told why, not left with nothing.
  auto window_failure = std::make_shared<std::optional<std::string>>();
  // Only a failure of the main window is recorded; it is checked after the event loop returns.
  builder.on_window_event(
      [window_failure](runtime::App&, runtime::Window& window, const runtime::WindowEvent& event) {
        if (event.kind == runtime::WindowEventKind::kFailed &&
            window.label() == config::kMainWindowLabel) {
          *window_failure = "error while running qel desktop: " + event.detail;
        }
      });
  auto app = builder.build(config::make(), std::move(backend));
  if (!app) {
    return fatal("error while running qel desktop: " + app.error());
  }
  if (auto ran = (*app)->run(); !ran) {
    // When the update worker failed, its message is reported in place of the message for the
    // failed run.
    return fatal(worker_failure->has_value() ? **worker_failure
                                             : "Failed to setup app: " + ran.error());
  }
  // The run itself can succeed while the main window failed; the program then still exits with
  // status 1.
  if (window_failure->has_value()) {
    return fatal(**window_failure);
  }
  return 0;
}

}  // namespace qel::app
