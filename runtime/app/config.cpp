/*
 * Looks up the parsed configuration and turns a window's url into an address: a url with its own
 * scheme is kept, anything else goes under the asset origin.
 */
#include "runtime/app/config.hpp"

#include "runtime/url/url.hpp"

namespace qel::runtime {

bool OriginConfig::is_hosted(const url::Url& url) const {
  // Only https on exactly that host counts; http on the same host is not hosted.
  return url.scheme() == "https" && url.hostname() == hosted_host;
}

const WindowConfig* Config::window(std::string_view label) const {
  for (const auto& entry : windows) {
    if (entry.label == label) {
      return &entry;
    }
  }
  return nullptr;
}

const nlohmann::json* Config::section(std::string_view name) const {
  const auto it = sections.find(name);
  return it == sections.end() ? nullptr : &it->second;
}

namespace {

// RFC 3986 scheme: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
bool has_scheme(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) {
    return false;
  }
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = url[i];
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    // Digits, "+", "-" and "." are allowed only after the first character: "1http:x" has no
    // scheme, "git+ssh:x" has one, and "C:/app" counts as having the scheme "C".
    if (!(alpha || (i > 0 && other))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string Config::resolve_url(std::string_view url) const {
  if (has_scheme(url)) {
    return std::string(url);
  }
  // Leading slashes are dropped so "/index.html" and "index.html" both become the asset origin
  // plus "/index.html".
  while (url.starts_with('/')) {
    url.remove_prefix(1);
  }
  return origins.asset_origin() + "/" + std::string(url);
}

}  // namespace qel::runtime
