// How the HTTP client goes along a proxy route: libcurl's settings for it and the reading of
// a failure (a proxy asking for credentials, a route that reached nothing).
#pragma once

#include <optional>
#include <string>

#include <curl/curl.h>

#include "runtime/updater/proxy_route.hpp"

namespace qel::runtime::updater {

// Sets the request's proxy: the route's, or none at all for a direct route (libcurl then
// reads no proxy environment variables either).
bool use_route(CURL* handle, const ProxyRoute& route);

// The error text when the route's proxy refused the request for want of credentials (407).
std::optional<std::string> proxy_refusal(CURL* handle, const ProxyRoute& route);

// Whether a failed request got no answer from anyone (no connection, no name, no TLS, no
// response), so another route may be tried.
bool unanswered_failure(CURL* handle, CURLcode code);

}  // namespace qel::runtime::updater
