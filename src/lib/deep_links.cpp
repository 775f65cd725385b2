#include "src/lib/deep_links.hpp"

#include <nlohmann/json.hpp>

#include "runtime/process_args.hpp"
#include "runtime/url/url.hpp"

#include "runtime/stderr_line.hpp"

#ifdef QEL_DEEP_LINKS_LINUX
#include <unistd.h>

#include "runtime/single_instance.hpp"
#include "src/launcher/program_names.hpp"
#endif

namespace qel::app {
namespace {

void emit_each(runtime::App& app, const std::vector<std::string>& links) {
  for (const auto& link : links) {
    app.emit(kDeepLinkEvent, nlohmann::json(link).dump());
  }
}

// The payload as the serialised URLs it lists, or nothing when it is not an array of URLs.
std::optional<std::vector<std::string>> urls_of(const std::string& payload) {
  const auto json = nlohmann::json::parse(payload, nullptr, false);
  if (!json.is_array()) {
    return std::nullopt;
  }
  std::vector<std::string> urls;
  for (const auto& element : json) {
    if (!element.is_string()) {
      return std::nullopt;
    }
    const auto parsed = url::parse(element.get_ref<const std::string&>());
    if (!parsed) {
      return std::nullopt;
    }
    urls.emplace_back(parsed->href());
  }
  return urls;
}

#ifdef QEL_DEEP_LINKS_LINUX
// The program the desktop starts for an address: the launcher installed beside the shell,
// which hands a later launch over without loading the shell; else the running executable.
runtime::Result<std::filesystem::path> program_for_addresses() {
  auto running = runtime::executable_path();
  if (!running || running->filename() != app::kShellProgram) {
    return running;
  }
  auto launcher = running->parent_path() / app::kLauncherProgram;
  if (::access(launcher.c_str(), X_OK) == 0) {
    return launcher;
  }
  return running;
}
#else
// Builds without a desktop backend have no session to share.
class NoGuard final : public runtime::Component {
 public:
  std::string_view name() const override { return "single-instance"; }
  runtime::Result<> initialize(runtime::App&) override { return {}; }
};
#endif

}  // namespace

std::unique_ptr<runtime::Component> make_single_instance_guard() {
#ifdef QEL_DEEP_LINKS_LINUX
  return std::make_unique<runtime::SingleInstanceGuard>(on_second_instance,
                                                        runtime::process_arguments);
#else
  return std::make_unique<NoGuard>();
#endif
}

std::unique_ptr<runtime::Component> make_deep_link_registrar(
    runtime::DeepLinkRegistrar::RegistryFactory registry_factory,
    runtime::DeepLinkRegistrar::ArgumentSource own_arguments) {
  return std::make_unique<runtime::DeepLinkRegistrar>(std::move(registry_factory),
                                                      std::move(own_arguments));
}

std::unique_ptr<runtime::Component> make_deep_link_registrar() {
  runtime::DeepLinkRegistrar::RegistryFactory factory;
#ifdef QEL_DEEP_LINKS_LINUX
  factory = [](const runtime::Config& config) {
    return runtime::make_desktop_entry_registry(config.identifier, config.description, std::nullopt,
                                                program_for_addresses);
  };
#endif
  return make_deep_link_registrar(std::move(factory), runtime::process_arguments);
}

void on_second_instance(runtime::App& app, const std::vector<std::string>& arguments,
                        const std::string& /*working_directory*/) {
  if (auto* registrar = app.component<runtime::DeepLinkRegistrar>()) {
    registrar->handle_arguments(arguments);
  }
}

void install_deep_links(runtime::App& app) {
  if (auto* registrar = app.component<runtime::DeepLinkRegistrar>()) {
    for (const auto& scheme : registrar->schemes()) {
      // The shell runs on without it; the user learns why links do not reach it.
      if (auto registered = registrar->register_scheme(scheme); !registered) {
        runtime::write_stderr_line("cannot register the URL scheme " + scheme + ": " +
                                   registered.error());
        break;
      }
    }
  }
  app.events().listen(std::string(runtime::kNewUrlEvent), [&app](const std::string& payload) {
    if (auto urls = urls_of(payload)) {
      emit_each(app, *urls);
    }
  });
  app.events().once(std::string(kDeepLinkReadyEvent), [&app](const std::string& /*payload*/) {
    auto* registrar = app.component<runtime::DeepLinkRegistrar>();
    if (registrar == nullptr) {
      return;
    }
    if (auto current = registrar->current(); current && current->has_value()) {
      emit_each(app, **current);
    }
  });
}

}  // namespace qel::app
