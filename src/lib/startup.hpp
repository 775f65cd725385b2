// The startup sequence: ordered registration, the startup hook and the focus handler.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "runtime/app/app.hpp"
#include "runtime/app/backend.hpp"
#include "runtime/async/thread_pool.hpp"
#include "runtime/os/opener.hpp"
#include "runtime/sql/service.hpp"
#include "src/load_watchdog/load_watchdog.hpp"
#include "src/renderer_recovery/renderer_recovery.hpp"

namespace qel::app {

// What the components are built on: the system's services in the product, fakes in tests.
struct Services {
  std::unique_ptr<runtime::Opener> opener;
  std::shared_ptr<LoadWatchdog> watchdog;
  std::unique_ptr<runtime::Component> single_instance;
  std::unique_ptr<runtime::Component> deep_links;
  // The SQL database service for pages, on the shared async runtime.
  std::shared_ptr<runtime::sql::Service> sql;
  // Starts the update worker once the main window exists.
  std::function<runtime::Result<>(const runtime::AppHandle&)> start_update_worker;
  // What happens to a window whose page process ended; one on the system clock when null.
  std::shared_ptr<RendererRecovery> renderer_recovery{};
  // Shows a message that ends the program where the user looks (a dialog), besides standard
  // error; nothing when null.
  std::function<void(const std::string& message)> tell_user{};
};

Services system_services();

// Registers qel Desktop's components with the builder, in their fixed order.
void register_components(runtime::Builder& builder, Services services = system_services());

// Runs once on the main thread when the event loop is ready: creates the main window with
// the given new-window hook, shapes and shows it, and starts the background work.
runtime::Result<> startup_hook(
    runtime::App& app, const runtime::NewWindowHook& new_window_hook,
    const std::function<runtime::Result<>(const runtime::AppHandle&)>& start_update_worker);

// The shared async runtime: command tasks, HTTP and database work. It lives as long as the
// process.
runtime::async::ThreadPool& async_runtime();

// Keeps every window except sign-in pop-ups frameless when its focus changes.
void focus_handler(runtime::App& app, runtime::Window& window, const runtime::WindowEvent& event);

// The whole program: builds the application on the backend and runs it. Returns the
// process's exit status.
int run(std::unique_ptr<runtime::Backend> backend, Services services = system_services());

}  // namespace qel::app
