// The updater's HTTP client: libcurl, HTTPS only.
//
// Every request verifies the server's certificate chain and host name against the system's
// trust store, plus one extra trust anchor when the build carries a test certificate.
// Redirects are followed to https addresses only. A server that stops sending ends the
// request with an error instead of holding it forever.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/result.hpp"

namespace qel::runtime::updater {

struct HttpSettings {
  std::string user_agent;
  // PEM certificate trusted in addition to the system store; empty in release builds.
  std::string extra_trust_pem;
  std::chrono::seconds connect_timeout{30};
  // A transfer slower than low_speed_bytes per second for low_speed_time fails.
  std::chrono::seconds low_speed_time{60};
  std::uint32_t low_speed_bytes = 64;
};

struct HttpResponse {
  long status = 0;
  std::vector<std::uint8_t> body;
};

struct HttpRequest {
  std::string_view url;
  std::string_view accept;
  std::size_t max_body = 0;            // a longer body fails the request
  std::chrono::seconds time_limit{0};  // the whole request, redirects included
};

// Fails unless `url` parses as an absolute https URL with a host. The text names the URL.
Result<> require_https_url(std::string_view url);

class HttpClient {
 public:
  explicit HttpClient(HttpSettings settings);

  // GET. Any HTTP status is a response; only transport faults (no connection, TLS refused,
  // redirect to another scheme, time limits, an oversized body) are errors.
  Result<HttpResponse> get(const HttpRequest& request) const;

 private:
  HttpSettings settings_;
  std::string ca_bundle_;  // system bundle plus the extra anchor; empty when there is none
};

}  // namespace qel::runtime::updater
