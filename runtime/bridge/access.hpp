// Who may invoke what over the bridge: the calling window's label and the origin of the
// document that made the call, both as the engine knows them, against the compiled-in
// capability.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/app/config.hpp"
#include "runtime/url/url.hpp"

namespace qel::runtime::bridge {

// "open_row_cache" -> "open-row-cache"
std::string kebab(std::string_view snake);

class AccessControl {
 public:
  // `application` lists the declared application commands; `capability` is one capability or
  // a list of them, with {hosted_host} and {development_url} filled in from `origins`. A call
  // is admitted when one capability grants its window, its page and its operation together.
  AccessControl(const nlohmann::json& application, const nlohmann::json& capability,
                const OriginConfig& origins, bool engine_serves_asset_host);

  bool admits(std::string_view window_label, const url::Url& page,
              std::string_view operation) const;

  // Whether any capability grants the window, the page, or the operation.
  bool window_granted(std::string_view label) const;
  bool page_granted(const url::Url& page) const;
  bool operation_granted(std::string_view operation) const;
  bool is_application_command(std::string_view name) const;

  // The permission identifiers of the application's manifest: allow- and deny- per command.
  std::vector<std::string> manifest() const;

 private:
  struct RemotePattern {
    std::string scheme;
    std::string host;  // for a sub-domain pattern, the parent domain
    bool subdomains = false;
    std::uint16_t port = 0;
  };
  struct Capability {
    std::vector<std::string> windows;
    bool local = false;
    std::vector<RemotePattern> remote;
    std::set<std::string, std::less<>> permissions;
  };

  Capability read_capability(const nlohmann::json& capability, const OriginConfig& origins) const;
  bool window_granted(const Capability& capability, std::string_view label) const;
  bool page_granted(const Capability& capability, const url::Url& page) const;
  bool operation_granted(const Capability& capability, std::string_view operation) const;

  std::set<std::string, std::less<>> commands_;
  std::vector<Capability> capabilities_;
  std::string asset_scheme_;
  std::string asset_host_;
  bool engine_serves_asset_host_ = false;
};

// A serialised tuple origin ("https://host:8443", "qel-shell://localhost") as an address with
// an empty path; nothing for "null" (an opaque origin) or for text that is not an origin.
std::optional<url::Url> parse_origin(std::string_view origin);

// Glob match where '*' stands for any run of characters.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace qel::runtime::bridge
