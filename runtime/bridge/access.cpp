/*
 * Decides which page calls the bridge admits. The constructor reads the application's command
 * names and the capabilities from JSON; each capability holds window-label globs, a flag for the
 * local asset origin, remote origin patterns and permission identifiers. admits needs one
 * capability that grants the window, the page and the operation together; the one-argument checks
 * each ask whether any capability grants that part alone.
 */
#include "runtime/bridge/access.hpp"

#include <algorithm>

namespace qel::runtime::bridge {

std::string kebab(std::string_view snake) {
  std::string out(snake);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

std::optional<url::Url> parse_origin(std::string_view origin) {
  // The serialised opaque origin parses to nothing.
  if (origin == "null") {
    return std::nullopt;
  }
  auto url = url::parse(origin);
  if (!url || url->hostname().empty()) {
    return std::nullopt;
  }
  // Exactly an origin: scheme and host (with any port), no user, path, query or fragment.
  std::string canonical(url->scheme());
  canonical += "://";
  canonical += url->host();
  if (canonical != origin) {
    return std::nullopt;
  }
  return url;
}

// Only '*' is special, matching any run of characters, none included. The head before the first
// star must be a prefix, and the rest is tried against every later suffix.
bool glob_match(std::string_view pattern, std::string_view text) {
  const auto star = pattern.find('*');
  if (star == std::string_view::npos) {
    return pattern == text;
  }
  const auto head = pattern.substr(0, star);
  if (!text.starts_with(head)) {
    return false;
  }
  const auto rest = pattern.substr(star + 1);
  // Example: "main-*" on "main-2" tries "" against "2" at i=5, then against "" at i=6, which
  // matches.
  for (std::size_t i = head.size(); i <= text.size(); ++i) {
    if (glob_match(rest, text.substr(i))) {
      return true;
    }
  }
  return false;
}

namespace {

std::string fill(std::string text, std::string_view key, std::string_view value) {
  // The search resumes after the inserted value, so a value containing the key is not expanded
  // again.
  for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
    text.replace(at, key.size(), value);
  }
  return text;
}

}  // namespace

AccessControl::AccessControl(const nlohmann::json& application, const nlohmann::json& capability,
                             const OriginConfig& origins, bool engine_serves_asset_host)
    : asset_scheme_(origins.asset_scheme),
      asset_host_(origins.asset_host),
      engine_serves_asset_host_(engine_serves_asset_host) {
  for (const auto& name : application.value("commands", nlohmann::json::array())) {
    commands_.insert(name.get<std::string>());
  }
  // An array gives several capabilities and an object gives one; anything else gives none, and
  // every check then answers false.
  if (capability.is_array()) {
    for (const auto& one : capability) {
      capabilities_.push_back(read_capability(one, origins));
    }
  } else if (capability.is_object()) {
    capabilities_.push_back(read_capability(capability, origins));
  }
}

AccessControl::Capability AccessControl::read_capability(const nlohmann::json& capability,
                                                         const OriginConfig& origins) const {
  Capability out;
  out.windows = capability.value("windows", std::vector<std::string>{});
  out.local = capability.value("local", false);
  for (const auto& entry : capability.value("remote", std::vector<std::string>{})) {
    const std::string address = fill(fill(entry, "{hosted_host}", origins.hosted_host),
                                     "{development_url}", origins.development_url);
    const bool subdomains = address.find("://*.") != std::string::npos;
    const auto url = url::parse(subdomains ? fill(address, "://*.", "://") : address);
    if (!url || !url->effective_port()) {
      continue;  // a pattern this build cannot express admits nothing
    }
    out.remote.push_back({std::string(url->scheme()), std::string(url->hostname()), subdomains,
                          *url->effective_port()});
  }
  for (const auto& permission : capability.value("permissions", std::vector<std::string>{})) {
    out.permissions.insert(permission);
  }
  return out;
}

bool AccessControl::window_granted(const Capability& capability, std::string_view label) const {
  return std::any_of(capability.windows.begin(), capability.windows.end(),
                     [label](const std::string& glob) { return glob_match(glob, label); });
}

bool AccessControl::page_granted(const Capability& capability, const url::Url& page) const {
  if (capability.local) {
    // The custom scheme counts only on host localhost; the http host form counts only when the
    // engine serves it itself.
    if (page.scheme() == asset_scheme_ && page.hostname() == "localhost") {
      return true;
    }
    if (engine_serves_asset_host_ && (page.scheme() == "http" || page.scheme() == "https") &&
        page.hostname() == asset_host_) {
      return true;
    }
  }
  const auto host = page.hostname();
  return std::any_of(capability.remote.begin(), capability.remote.end(),
                     [&](const RemotePattern& p) {
                       if (page.scheme() != p.scheme || page.effective_port() != p.port) {
                         return false;
                       }
                       if (!p.subdomains) {
                         return host == p.host;
                       }
                       // With pattern host "app.test", "x.app.test" matches, while "app.test" and
                       // "badapp.test" do not: a dot must precede the suffix.
                       return host.size() > p.host.size() + 1 && host.ends_with(p.host) &&
                              host[host.size() - p.host.size() - 1] == '.';
                     });
}

bool AccessControl::is_application_command(std::string_view name) const {
  return commands_.contains(name);
}

bool AccessControl::operation_granted(const Capability& capability,
                                      std::string_view operation) const {
  const auto& permissions = capability.permissions;
  // Application commands are checked under the "application" area only, with no wildcard:
  // "open_file" needs "application:allow-open-file" and no matching deny.
  if (is_application_command(operation)) {
    const std::string id = kebab(operation);
    return permissions.contains("application:allow-" + id) &&
           !permissions.contains("application:deny-" + id);
  }
  const auto colon = operation.find(':');
  // The operation is split at the first colon; an empty part on either side refuses it.
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == operation.size()) {
    return false;
  }
  const std::string area(operation.substr(0, colon));
  const std::string name(operation.substr(colon + 1));
  // Deny wins: with "fs:allow-*" and "fs:deny-remove", "fs:read" is admitted and "fs:remove" is
  // not.
  if (permissions.contains(area + ":deny-" + name)) {
    return false;
  }
  return permissions.contains(area + ":allow-" + name) || permissions.contains(area + ":allow-*");
}

bool AccessControl::window_granted(std::string_view label) const {
  return std::ranges::any_of(capabilities_,
                             [&](const Capability& c) { return window_granted(c, label); });
}

bool AccessControl::page_granted(const url::Url& page) const {
  return std::ranges::any_of(capabilities_,
                             [&](const Capability& c) { return page_granted(c, page); });
}

bool AccessControl::operation_granted(std::string_view operation) const {
  return std::ranges::any_of(capabilities_,
                             [&](const Capability& c) { return operation_granted(c, operation); });
}

bool AccessControl::admits(std::string_view window_label, const url::Url& page,
                           std::string_view operation) const {
  // A window granted by one capability and an operation granted by another do not combine.
  return std::ranges::any_of(capabilities_, [&](const Capability& c) {
    return window_granted(c, window_label) && page_granted(c, page) &&
           operation_granted(c, operation);
  });
}

// Each command gives an allow and a deny identifier in kebab form, without the "application:"
// prefix that operation_granted looks for.
std::vector<std::string> AccessControl::manifest() const {
  std::vector<std::string> ids;
  for (const auto& command : commands_) {
    ids.push_back("allow-" + kebab(command));
    ids.push_back("deny-" + kebab(command));
  }
  return ids;
}

}  // namespace qel::runtime::bridge
