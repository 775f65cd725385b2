/*
 * Sets a libcurl handle up for one proxy route and reads how a request along it failed. fetch asks
 * the ProxyFinder for the URL's routes and tries them in order through fetch_via. It stops at the
 * first success, or at the first failure that some server or proxy answered, and its error then
 * names every route it tried.
 */
#include "runtime/updater/http_routes.hpp"

#include "runtime/updater/http_client.hpp"

namespace qel::runtime::updater {

bool use_route(CURL* handle, const ProxyRoute& route) {
  // An empty text disables every proxy, the environment's included.
  if (curl_easy_setopt(handle, CURLOPT_PROXY, route.proxy.c_str()) != CURLE_OK) {
    return false;
  }
  if (route.direct()) {
    return true;
  }
  // An https address always goes through a tunnel; an HTTPS proxy's own certificate is
  // verified like any server's.
  return curl_easy_setopt(handle, CURLOPT_HTTPPROXYTUNNEL, 1L) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_PROXY_SSL_VERIFYPEER, 1L) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_PROXY_SSL_VERIFYHOST, 2L) == CURLE_OK;
}

std::optional<std::string> proxy_refusal(CURL* handle, const ProxyRoute& route) {
  long connect_code = 0;
  curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &connect_code);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  // A 407 may arrive as the CONNECT reply or as the final response, so both codes are read; a
  // direct route has no proxy to blame.
  if (route.direct() || (connect_code != 407 && status != 407)) {
    return std::nullopt;
  }
  return "the " + describe(route) +
         " asks for a user name and password (407 Proxy Authentication Required); signing in "
         "to a proxy is not supported";
}

bool unanswered_failure(CURL* handle, CURLcode code) {
  if (code == CURLE_OK) {
    return false;
  }
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  // Status 0 means no HTTP answer arrived at all.
  return status == 0;
}

Result<> HttpClient::fetch(const HttpRequest& request, Transfer& transfer) const {
  ProxyChoice choice = settings_.proxies ? settings_.proxies(request.url) : ProxyChoice{};
  if (choice.routes.empty()) {
    // No routes means one default-constructed route, so the loop runs at least once.
    choice.routes.emplace_back();
  }
  std::string errors;
  for (const ProxyRoute& route : choice.routes) {
    bool unanswered = false;
    auto fetched = fetch_via(request, transfer, route, unanswered);
    if (fetched) {
      const std::string from = choice.source.empty() ? "" : " (from " + choice.source + ")";
      transfer.route = (route.direct() ? "direct" : "through " + describe(route)) + from;
      return {};
    }
    // With several routes each error is prefixed by its route and joined with "; ", e.g. "A: no
    // connection; B: timed out"; a single route's error stands alone.
    if (choice.routes.size() > 1) {
      errors += errors.empty() ? "" : "; ";
      errors += describe(route) + ": ";
    }
    errors += fetched.error();
    // The next route is tried only after a failure that nobody answered.
    if (!unanswered) {
      break;
    }
  }
  return fail(errors + " (" + describe(choice) + ")");
}

}  // namespace qel::runtime::updater
