/*
 * Runs one application: Builder gathers components, extensions, state, commands and hooks, and
 * build() hands them to a new App, wires the command bridge and downloads, then initialises the
 * components in order and the backend last. run() drives the backend's event loop, opening the
 * configured windows before the setup hook. The backend calls back into App for navigation, page
 * loads, window events and window ends, which App passes to extensions, handlers and the bridge's
 * page channels.
 */
#include "runtime/app/app.hpp"

#include <utility>

#include "runtime/downloads/files.hpp"
#include "runtime/downloads/page_operations.hpp"
#include "runtime/os/opener.hpp"

namespace qel::runtime {

App::App(Config config, std::unique_ptr<Backend> backend)
    : config_(std::move(config)), backend_(std::move(backend)) {}

App::~App() = default;

std::shared_ptr<Window> App::window(std::string_view label) const {
  // The map is locked because lookups may come from any thread while windows are added and removed
  // on the main thread.
  const std::scoped_lock lock(windows_mutex_);
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

Result<std::shared_ptr<Window>> App::create_window(WindowSpec spec) {
  // Labels are unique: a label already in the map is refused before the backend creates anything.
  if (window(spec.config.label) != nullptr) {
    return fail("a window with the label `" + spec.config.label + "` already exists");
  }
  auto created = backend_->create_window(spec);
  if (!created) {
    return created;
  }
  {
    const std::scoped_lock lock(windows_mutex_);
    windows_.emplace(spec.config.label, *created);
  }
  if (bridge_ != nullptr) {
    bridge_->channels().opened(*created);
  }
  return created;
}

Result<std::shared_ptr<Window>> App::create_window_from_config(const WindowConfig& entry,
                                                               NewWindowHook new_window_hook) {
  // The entry's url goes through Config::resolve_url, so "index.html" becomes the asset origin
  // plus "/index.html", while a url with a scheme is used as written.
  WindowSpec spec{entry, config_.resolve_url(entry.url), std::move(new_window_hook), nullptr, {}};
  return create_window(std::move(spec));
}

void App::emit(std::string_view name, const std::string& payload_json) {
  // Native listeners hear the event at once, on the emitting thread; pages hear it later, through
  // on_pages.
  events_.emit(name, payload_json);
  // Name and payload are copied into the task because it runs after this call returns, when the
  // views may be gone.
  on_pages([name = std::string(name), payload = payload_json](bridge::PageChannels& channels) {
    channels.emit(name, payload);
  });
}

void App::emit_to(std::string_view window_label, std::string_view name,
                  const std::string& payload_json) {
  // Unlike emit, only pages hear this; the event bus is not told.
  on_pages([label = std::string(window_label), name = std::string(name), payload = payload_json](
               bridge::PageChannels& channels) { channels.emit_to(label, name, payload); });
}

void App::emit_to_document(std::string_view window_label, std::uint64_t document,
                           std::string_view name, const std::string& payload_json) {
  on_pages([label = std::string(window_label), document, name = std::string(name),
            payload = payload_json](bridge::PageChannels& channels) {
    channels.emit_to_document(label, document, name, payload);
  });
}

void App::on_pages(std::function<void(bridge::PageChannels&)> deliver) {
  // Pages are reached from the main thread, after the current event, whichever thread emits.
  backend_->post([app = weak_from_this(), deliver = std::move(deliver)] {
    if (const auto alive = app.lock(); alive != nullptr && alive->bridge_ != nullptr) {
      deliver(alive->bridge_->channels());
    }
  });
}

std::vector<std::string> App::window_labels() const {
  const std::scoped_lock lock(windows_mutex_);
  std::vector<std::string> labels;
  labels.reserve(windows_.size());
  for (const auto& [label, window] : windows_) {
    labels.push_back(label);
  }
  return labels;
}

void App::invoke(bridge::Call call, bridge::Reply reply) {
  // Without a bridge the call is answered at once with an error, so the reply is not left pending.
  if (bridge_ == nullptr) {
    reply(fail("the command bridge is not available"));
    return;
  }
  bridge_->invoke(std::move(call), std::move(reply));
}

Opener* App::opener() const {
  return component<Opener>();
}

Result<> App::run() {
  Result<> outcome;
  // outcome is captured by reference and read after the loop returns, so a failure recorded inside
  // the ready callback is what run() returns.
  backend_->run([this, &outcome] {
    for (const auto& entry : config_.windows) {
      if (entry.create) {
        // Only entries marked create open at start; the first failure ends the loop, and later
        // entries and the setup hook do not run.
        if (auto created = create_window_from_config(entry, nullptr); !created) {
          outcome = fail(created.error());
          backend_->exit();
          return;
        }
      }
    }
    // The setup hook runs after the configured windows exist, so it can find them by label.
    if (setup_) {
      if (auto done = setup_(*this); !done) {
        outcome = std::move(done);
        backend_->exit();
      }
    }
  });
  return outcome;
}

bool App::decide_navigation(const Window& window, std::string_view url) {
  // Extensions are asked in registration order and the first refusal wins; one without a
  // navigation hook has no say, so with none every navigation is allowed.
  for (const auto& extension : extensions_) {
    if (extension.on_navigation && !extension.on_navigation(*this, window, url)) {
      return false;
    }
  }
  return true;
}

void App::page_load(const Window& window, std::string_view url, PageLoadEvent event) {
  if (event == PageLoadEvent::kCommitted && bridge_ != nullptr) {
    // A new document: the one before is let go, with its calls and what it listened for.
    bridge_->channels().document_replaced(window.label());
  }
  for (const auto& extension : extensions_) {
    if (extension.on_page_load) {
      extension.on_page_load(*this, window, url, event);
    }
  }
}

void App::window_event(Window& window, WindowEvent event) {
  if (event.kind == WindowEventKind::kRendererGone && bridge_ != nullptr) {
    // The document died with its renderer; whatever the window shows next starts afresh.
    bridge_->channels().document_replaced(window.label());
  }
  for (const auto& handler : window_event_handlers_) {
    handler(*this, window, event);
  }
}

void App::window_destroyed(const Window& window) {
  bool last = false;
  {
    const std::scoped_lock lock(windows_mutex_);
    windows_.erase(window.label());
    // Whether this was the last window is read in the same locked step as the erase.
    last = windows_.empty();
  }
  if (bridge_ != nullptr) {
    bridge_->channels().closed(window.label());
  }
  // Closing the last window ends the event loop, which makes run() return.
  if (last) {
    backend_->exit();
  }
}

std::optional<ServedAsset> App::serve_asset(std::string_view request_path) {
  return config_.asset(request_path);
}

Builder& Builder::component(std::unique_ptr<Component> component) {
  // The name is read before the pointer is moved away, so the registration records it.
  registrations_.push_back({"component", std::string(component->name())});
  components_.push_back(std::move(component));
  return *this;
}

Builder& Builder::extension(Extension extension) {
  registrations_.push_back({"extension", extension.name});
  extensions_.push_back(std::move(extension));
  return *this;
}

Builder& Builder::commands(CommandTable table, async::Executor& runtime) {
  registrations_.push_back({"commands", "command handler"});
  // A later call replaces the table and runtime of an earlier one, though each call adds a
  // registration.
  commands_ = std::move(table);
  runtime_ = &runtime;
  return *this;
}

namespace {

// The application's commands as the bridge runs them: with the application, while it lasts.
bridge::CommandTable bridge_commands(CommandTable commands, const AppHandle& app) {
  bridge::CommandTable table;
  while (!commands.empty()) {
    // Each entry is extracted so its run function can be moved out; the table is empty when the
    // loop ends.
    auto entry = commands.extract(commands.begin());
    Command& command = entry.mapped();
    // The command keeps only a weak pointer, so the bridge, owned by the App, does not keep the
    // App alive; a call after the App is gone is answered with an error.
    auto with_app = [app = std::weak_ptr<App>(app), run = std::move(command.run)](
                        const bridge::Call& call, bridge::Reply reply) {
      if (const auto alive = app.lock()) {
        run(*alive, call, std::move(reply));
      } else {
        reply(fail("the application has ended"));
      }
    };
    table.emplace(std::move(entry.key()),
                  bridge::Command{command.kind, std::move(with_app), command.runtime});
  }
  return table;
}

}  // namespace

Builder& Builder::on_window_event(WindowEventHandler handler) {
  registrations_.push_back({"window-events", "window-event handler"});
  window_event_handlers_.push_back(std::move(handler));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  registrations_.push_back({"setup", "startup hook"});
  setup_ = std::move(hook);
  return *this;
}

Result<AppHandle> Builder::build(Config config, std::unique_ptr<Backend> backend) {
  // new is needed because App's constructor is private and only Builder, its friend, can reach it;
  // std::make_shared could not.
  AppHandle app(new App(std::move(config), std::move(backend)));
  for (auto& [type, state] : states_) {
    // Two states of the same type keep the first: emplace into the map does nothing for a type
    // already there.
    app->states_.emplace(type, std::move(state));
  }
  app->extensions_ = std::move(extensions_);
  app->window_event_handlers_ = std::move(window_event_handlers_);
  app->setup_ = std::move(setup_);
  // The bridge exists before any component is initialised, so initialize() already finds bridge()
  // set; a missing "application" or "capability" section is passed as an empty json.
  app->bridge_ = std::make_unique<bridge::Bridge>(
      bridge::AccessControl(app->config_.access_control.value("application", nlohmann::json()),
                            app->config_.access_control.value("capability", nlohmann::json()),
                            app->config_.origins, app->config_.origins.engine_serves_asset_host),
      bridge_commands(std::move(commands_), app), std::weak_ptr<bridge::Host>(app), runtime_);
  app->downloads_ = std::make_unique<downloads::Downloads>(
      *app, app->bridge_->channels().shared_documents(), app->config_.origins.hosted_origin(),
      downloads::download_folder, [] { return std::chrono::steady_clock::now(); });
  downloads::add_page_operations(*app->bridge_, *app->downloads_);
  for (auto& component : components_) {
    // A failing component stops the build: it and those after it are not moved into the App, and
    // the backend is never initialised.
    if (auto ready = component->initialize(*app); !ready) {
      return fail(ready.error());
    }
    app->components_.push_back(std::move(component));
  }
  // The window system and the engine come last: the single-instance guard, first of the
  // components, may end a later launch before either has been touched.
  if (auto ready = app->backend_->initialize(app->config_, *app); !ready) {
    return fail(ready.error());
  }
  return app;
}

}  // namespace qel::runtime
