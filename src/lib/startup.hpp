// The startup sequence: ordered registration, the startup hook and the focus handler.
#pragma once

#include <memory>

#include "runtime/app.hpp"
#include "runtime/backend.hpp"

namespace qel::app {

// Registers qel Desktop's components with the builder, in their fixed order.
void register_components(runtime::Builder& builder);

// Runs once on the main thread when the event loop is ready: creates, shapes and shows the
// main window and starts the background work.
runtime::Result<> startup_hook(runtime::App& app);

// Keeps every window except sign-in pop-ups frameless when its focus changes.
void focus_handler(runtime::App& app, runtime::Window& window, runtime::WindowEvent event);

// The whole program: builds the application on the backend and runs it. Returns the
// process's exit status.
int run(std::unique_ptr<runtime::Backend> backend);

}  // namespace qel::app
