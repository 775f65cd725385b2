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
  // `application` lists the declared application commands; `capability` is the one
  // capability, with {hosted_host} and {development_url} filled in from `origins`.
  AccessControl(const nlohmann::json& application, const nlohmann::json& capability,
                const OriginConfig& origins, bool engine_serves_asset_host);

  bool admits(std::string_view window_label, const url::Url& page,
              std::string_view operation) const;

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

  std::set<std::string, std::less<>> commands_;
  std::vector<std::string> windows_;
  bool local_ = false;
  std::vector<RemotePattern> remote_;
  std::set<std::string, std::less<>> permissions_;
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
