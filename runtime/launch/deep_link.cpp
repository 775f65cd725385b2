/*
 * Recognises deep links in argument lists and keeps the latest one for pages and listeners.
 * initialize must run first. It stores the app and the scheme list that handle_arguments matches
 * against, and makes the optional registry. It then adds a built-in bridge call that reads the
 * current links, and finally runs handle_arguments once on this process's own arguments. The mutex
 * guards the current links between the caller that sets them and the bridge call that reads them.
 */
#include "runtime/launch/deep_link.hpp"

#include <nlohmann/json.hpp>

#include "runtime/app/app.hpp"
#include "runtime/url/url.hpp"

namespace qel::runtime {

std::optional<std::string> recognize_deep_link(std::span<const std::string> arguments,
                                               std::span<const std::string> schemes) {
  // Only the program path plus exactly one argument can be a deep link; a bare launch or extra
  // arguments return nothing.
  if (arguments.size() != 2) {
    return std::nullopt;
  }
  const auto parsed = url::parse(arguments[1]);
  if (!parsed) {
    return std::nullopt;
  }
  for (const auto& scheme : schemes) {
    // Schemes are matched by exact string equality with the parsed scheme. The returned text is
    // the parser's href, not the argument as typed.
    if (parsed->scheme() == scheme) {
      return std::string(parsed->href());
    }
  }
  return std::nullopt;
}

Result<std::vector<std::string>> configured_schemes(const Config& config) {
  const nlohmann::json* section = config.section("deep-link");
  // A missing section means no schemes rather than an error. Every malformed shape below fails
  // with the same message.
  if (section == nullptr) {
    return std::vector<std::string>{};
  }
  const auto bad = [] {
    return fail("the deep-link section's desktop.schemes must be a list of scheme names");
  };
  if (!section->is_object() || !section->contains("desktop")) {
    return bad();
  }
  const auto& desktop = (*section)["desktop"];
  if (!desktop.is_object() || !desktop.contains("schemes") || !desktop["schemes"].is_array()) {
    return bad();
  }
  std::vector<std::string> schemes;
  for (const auto& entry : desktop["schemes"]) {
    // Empty names are rejected; duplicates are kept as given.
    if (!entry.is_string() || entry.get_ref<const std::string&>().empty()) {
      return bad();
    }
    schemes.push_back(entry.get<std::string>());
  }
  return schemes;
}

DeepLinkRegistrar::DeepLinkRegistrar(RegistryFactory registry_factory, ArgumentSource own_arguments)
    : registry_factory_(std::move(registry_factory)), own_arguments_(std::move(own_arguments)) {}

Result<> DeepLinkRegistrar::initialize(App& app) {
  app_ = &app;
  auto schemes = configured_schemes(app.config());
  if (!schemes) {
    return fail(schemes.error());
  }
  schemes_ = std::move(*schemes);
  // Without a factory, registry_ stays null and register_scheme fails.
  if (registry_factory_) {
    registry_ = registry_factory_(app.config());
  }
  if (auto* bridge = app.bridge()) {
    // Pages read the current deep links: an array of addresses, or null.
    bridge->add_built_in("deep-link:get-current", [this](bridge::Host&, const bridge::Call&) {
      auto links = current();
      if (!links) {
        return Result<nlohmann::json>(fail(links.error()));
      }
      // Answers JSON null when nothing is current, otherwise the array of links.
      return Result<nlohmann::json>(*links ? nlohmann::json(**links) : nlohmann::json(nullptr));
    });
  }
  // Without a readable argument list there is simply no deep link to pick up.
  if (own_arguments_) {
    // A failed read of the argument list is dropped, not returned as initialize's error.
    if (auto own = own_arguments_(); own) {
      handle_arguments(*own);
    }
  }
  return {};
}

bool DeepLinkRegistrar::handle_arguments(std::span<const std::string> arguments) {
  auto link = recognize_deep_link(arguments, schemes_);
  if (!link) {
    return false;
  }
  {
    const std::scoped_lock lock(mutex_);
    // Any earlier links are replaced by this one alone.
    current_ = std::vector<std::string>{*link};
  }
  // Before initialize, app_ is null, so the link is stored but no event goes out.
  if (app_ != nullptr) {
    app_->emit(kNewUrlEvent, nlohmann::json::array({*link}).dump());
  }
  return true;
}

Result<std::optional<std::vector<std::string>>> DeepLinkRegistrar::current() const {
  const std::scoped_lock lock(mutex_);
  return current_;
}

Result<> DeepLinkRegistrar::register_scheme(std::string_view scheme) {
  if (registry_ == nullptr) {
    return fail("no scheme registry on this platform");
  }
  return registry_->register_scheme(scheme);
}

}  // namespace qel::runtime
