// What stands between this machine and the hosted application, found the way the web engine
// would meet it: the network at all, the host's name, the connection (through the proxy the
// system names for it), TLS, and the health address's answer. The start page shows the kind
// when it cannot reach the hosted application.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "runtime/os/network_presence.hpp"
#include "runtime/updater/proxy_route.hpp"

namespace qel::app {

// The kinds, each naming the first step that failed (or "reachable").
namespace diagnosis_kind {
inline constexpr std::string_view kOffline = "offline";  // no network, or no route to the host
inline constexpr std::string_view kName = "name";        // the host's name does not resolve
inline constexpr std::string_view kRefused = "refused";  // the connection was refused
inline constexpr std::string_view kTimeout = "timeout";  // the host did not answer in time
inline constexpr std::string_view kProxy = "proxy";      // the proxy failed or refused
inline constexpr std::string_view kTls = "tls";          // TLS failed (which certificate problem)
inline constexpr std::string_view kPortal = "portal";    // redirected to another host
inline constexpr std::string_view kServer = "server";    // an answer other than success
inline constexpr std::string_view kReachable = "reachable";
}  // namespace diagnosis_kind

struct Diagnosis {
  std::string kind;
  std::string detail;  // one short line for people helping the user
  std::string proxy;   // the routes tried and where they came from, without credentials
};

struct DiagnosisRequest {
  std::string health_url;  // https://<hosted host>/api/health
  // The test certificate of test and demo builds, trusted for extra_trust_host only.
  std::string extra_trust_pem;
  std::string extra_trust_host;
  std::string user_agent = "qel-diagnosis";
  // All steps together, every route included.
  std::chrono::milliseconds budget{5000};
  std::function<runtime::NetworkPresence()> presence = runtime::network_presence;
  runtime::updater::ProxyFinder proxies;  // the system's choice when empty
};

Diagnosis diagnose_connection(const DiagnosisRequest& request);

// {"kind", "detail", "proxy"}
nlohmann::json to_json(const Diagnosis& diagnosis);

}  // namespace qel::app
