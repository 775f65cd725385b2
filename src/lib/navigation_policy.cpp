#include "src/lib/navigation_policy.hpp"

namespace qel::app {

PolicyOrigins PolicyOrigins::from(const runtime::OriginConfig& origins) {
  return {origins.hosted_host, origins.asset_scheme, origins.asset_host,
          origins.engine_serves_asset_host};
}

namespace {

UrlClass classify_hosted_path(std::string_view path) {
  if (path.starts_with("/site/") || path.starts_with("/c/")) {
    return UrlClass::kExternal;
  }
  return UrlClass::kInApp;
}

UrlClass classify_asset_host(const PolicyOrigins& origins) {
  // Where no engine answers the http form of the asset origin, such an address would reach
  // whatever listens on the loopback interface: never the shell's own pages.
  return origins.engine_serves_asset_host ? UrlClass::kInApp : UrlClass::kRefused;
}

}  // namespace

UrlClass classify_url(const url::Url& url, const PolicyOrigins& origins) {
  const std::string_view scheme = url.scheme();
  const std::string_view host = url.hostname();
  if (scheme.empty()) {
    return UrlClass::kRefused;
  }
  if (scheme == "tel" || scheme == "mailto") {
    return UrlClass::kExternal;
  }
  if (scheme == "about") {
    return url.href() == "about:blank" ? UrlClass::kInApp : UrlClass::kRefused;
  }
  if (scheme == "blob") {
    const auto inner = url::parse(url.pathname());
    // A blob of an external address is refused, not handed on.
    return inner && classify_url(*inner, origins) == UrlClass::kInApp ? UrlClass::kInApp
                                                                      : UrlClass::kRefused;
  }
  if (scheme == origins.asset_scheme) {
    return host == "localhost" ? UrlClass::kInApp : UrlClass::kRefused;
  }
  if (scheme == "http") {
    return url.has_host() && host == origins.asset_host ? classify_asset_host(origins)
                                                        : UrlClass::kExternal;
  }
  if (scheme == "https") {
    if (host == origins.asset_host) {
      return classify_asset_host(origins);
    }
    if (host == origins.hosted_host && url.effective_port() == 443) {
      return classify_hosted_path(url.pathname());
    }
    return UrlClass::kExternal;
  }
  return UrlClass::kRefused;
}

}  // namespace qel::app
