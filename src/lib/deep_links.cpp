/*
 * Wires scheme links into the app: a registrar component registers the schemes and reads link
 * arguments, and a single-instance guard hands a later launch's arguments to it.
 * install_deep_links registers each scheme, re-emits every URL of a new-URL event as its own
 * deep-link event, and when the deep-link ready event first fires emits the links the registrar
 * holds. Addresses start the launcher when the shell runs beside one.
 */
#include "src/lib/deep_links.hpp"

#include <system_error>

#include <nlohmann/json.hpp>

#include "runtime/base/stderr_line.hpp"
#include "runtime/launch/single_instance.hpp"
#include "runtime/os/process_args.hpp"
#include "runtime/url/url.hpp"
#include "src/launcher/program_names.hpp"

namespace qel::app {
namespace {

void emit_each(runtime::App& app, const std::vector<std::string>& links) {
  for (const auto& link : links) {
    // Each link goes out as a JSON string, quotes and escapes included.
    app.emit(kDeepLinkEvent, nlohmann::json(link).dump());
  }
}

// The payload as the serialised URLs it lists, or nothing when it is not an array of URLs.
std::optional<std::vector<std::string>> urls_of(const std::string& payload) {
  // Parsing without exceptions yields a discarded value on bad JSON, which is not an array, so bad
  // text answers nothing.
  const auto json = nlohmann::json::parse(payload, nullptr, false);
  if (!json.is_array()) {
    return std::nullopt;
  }
  std::vector<std::string> urls;
  for (const auto& element : json) {
    // One non-string or unparsable element rejects the whole payload rather than passing on the
    // rest.
    if (!element.is_string()) {
      return std::nullopt;
    }
    const auto parsed = url::parse(element.get_ref<const std::string&>());
    if (!parsed) {
      return std::nullopt;
    }
    // The parsed URL's href is kept, so the emitted text is its normalised form.
    urls.emplace_back(parsed->href());
  }
  return urls;
}

// The program the system starts for an address: the launcher installed beside the shell,
// which hands a later launch over without loading the shell; else the running executable.
runtime::Result<std::filesystem::path> program_for_addresses() {
  auto running = runtime::executable_path();
  // A failure to find the running executable is passed on unchanged, as is any program not named
  // as the shell.
  if (!running || running->filename() != app::kShellProgram) {
    return running;
  }
  auto launcher = running->parent_path() / app::kLauncherProgram;
  std::error_code error;
  const auto status = std::filesystem::status(launcher, error);
  const auto execute = std::filesystem::perms::owner_exec;
  // The launcher is taken only when it is a regular file its owner may execute; otherwise
  // addresses start the shell itself.
  if (!error && std::filesystem::is_regular_file(status) &&
      (status.permissions() & execute) != std::filesystem::perms::none) {
    return launcher;
  }
  return running;
}

}  // namespace

std::unique_ptr<runtime::Component> make_single_instance_guard() {
  return std::make_unique<runtime::SingleInstanceGuard>(on_second_instance,
                                                        runtime::process_arguments);
}

std::unique_ptr<runtime::Component> make_deep_link_registrar(
    runtime::DeepLinkRegistrar::RegistryFactory registry_factory,
    runtime::DeepLinkRegistrar::ArgumentSource own_arguments) {
  return std::make_unique<runtime::DeepLinkRegistrar>(std::move(registry_factory),
                                                      std::move(own_arguments));
}

std::unique_ptr<runtime::Component> make_deep_link_registrar() {
  return make_deep_link_registrar(
      [](const runtime::Config& config) {
        return runtime::make_system_scheme_registry(config, program_for_addresses);
      },
      runtime::process_arguments);
}

// Without a registrar component the later launch's arguments are dropped; its working directory is
// never used.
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
        // After the first scheme that fails, no further scheme is registered.
        break;
      }
    }
  }
  app.events().listen(std::string(runtime::kNewUrlEvent), [&app](const std::string& payload) {
    if (auto urls = urls_of(payload)) {
      emit_each(app, *urls);
    }
  });
  // Runs once: the links current at that moment are emitted, and only when the registrar answers
  // with some present.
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
