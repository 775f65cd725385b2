// The proxy choice through GIO's default resolver, the one the web engine's network stack
// asks: GNOME's settings (with PAC through the PAC runner) on a GNOME desktop, libproxy (KDE
// settings, the environment, PAC) elsewhere.
#include "runtime/updater/system_proxy.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include <gio/gio.h>

namespace qel::runtime::updater {

namespace {

struct StrvDeleter {
  void operator()(gchar** list) const { g_strfreev(list); }
};
struct ErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};

std::string resolver_name(GProxyResolver* resolver) {
  std::string type = G_OBJECT_TYPE_NAME(resolver);
  if (type == "GProxyResolverGnome") {
    return "desktop settings";
  }
  if (type == "GLibproxyResolver") {
    return "libproxy";
  }
  return type;
}

}  // namespace

ProxyChoice system_proxy_choice(std::string_view url) {
  ProxyChoice choice;
  GProxyResolver* resolver = g_proxy_resolver_get_default();
  if (resolver != nullptr) {
    const std::string address(url);
    GError* raw_error = nullptr;
    const std::unique_ptr<gchar*, StrvDeleter> uris(
        g_proxy_resolver_lookup(resolver, address.c_str(), nullptr, &raw_error));
    const std::unique_ptr<GError, ErrorDeleter> error(raw_error);
    choice.source = resolver_name(resolver);
    if (uris) {
      for (gchar** uri = uris.get(); *uri != nullptr; ++uri) {
        if (auto route = route_from_uri(*uri);
            route && std::ranges::find(choice.routes, *route) == choice.routes.end()) {
          choice.routes.push_back(std::move(*route));
        }
      }
    } else if (error) {
      choice.source += " failed: " + std::string(error->message);
    }
  }
  if (choice.routes.empty()) {
    choice.routes.emplace_back();
  }
  // The environment counts as it does for command-line tools, unless the desktop names a
  // proxy of its own.
  if (choice.routes.size() == 1 && choice.routes.front().direct()) {
    const auto getenv = [](const char* name) -> std::optional<std::string> {
      const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read only
      return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    };
    if (auto from_environment = environment_choice(url, getenv)) {
      return std::move(*from_environment);
    }
  }
  return choice;
}

}  // namespace qel::runtime::updater
