/*
 * Decides whether an engine request belongs to the asset host and, if it does, answers it from the
 * backend host's built-in assets with a fixed no-cache header. Requests of other hosts get no
 * answer.
 */
#include "runtime/webview2/asset_requests.hpp"

#include "runtime/url/url.hpp"
#include "runtime/windows/text.hpp"

namespace qel::runtime::webview2 {
namespace {

AssetResponse not_found() {
  return {404, L"Not Found", L"Content-Type: text/plain\r\nCache-Control: no-cache", "Not Found"};
}

}  // namespace

std::wstring asset_filter(std::string_view asset_host) {
  return L"*" + windows::to_wide(asset_host).value_or(std::wstring()) + L"*";
}

std::optional<AssetResponse> answer_asset_request(std::string_view uri, std::string_view asset_host,
                                                  BackendHost& host) {
  const auto address = url::parse(uri);
  // An address that does not parse is treated like another host's. The hostname must match
  // exactly, which drops hosts that only contain the name the filter matched.
  if (!address || address->hostname() != asset_host) {
    return std::nullopt;
  }
  // On the asset host, only plain http with the default port and no user or password is served.
  // Anything else gets a 404.
  if (address->scheme() != "http" || address->port_number().has_value() ||
      address->has_credentials()) {
    return not_found();
  }
  // The query is appended to the path, so serve_asset sees both together.
  std::string path(address->pathname());
  path += address->search();
  auto asset = host.serve_asset(path);
  if (!asset) {
    return not_found();
  }
  // A content type that cannot be converted to UTF-16 gives a 404 rather than a broken header.
  auto type = windows::to_wide(asset->content_type);
  if (!type) {
    return not_found();
  }
  return AssetResponse{200, L"OK", L"Content-Type: " + *type + L"\r\nCache-Control: no-cache",
                       std::move(asset->bytes)};
}

}  // namespace qel::runtime::webview2
