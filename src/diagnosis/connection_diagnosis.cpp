/*
 * Diagnoses one health request by trying it along each proxy route in turn within one shared time
 * budget. diagnose_connection checks network presence and the HTTP library first, then takes the
 * routes (injected or the system's) and builds a CA bundle only when extra trust is set. probe
 * makes one curl request along one route and turns the status, the proxy's CONNECT answer, the OS
 * error and the phase timings into a kind and a detail line. Only a step that marks its route
 * unusable lets the next route be tried.
 */
#include "src/diagnosis/connection_diagnosis.hpp"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "runtime/updater/http_client.hpp"
#include "runtime/updater/http_routes.hpp"
#include "runtime/updater/system_proxy.hpp"

namespace qel::app {

namespace {

namespace kind = diagnosis_kind;
using runtime::updater::ProxyRoute;
using Clock = std::chrono::steady_clock;

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

// The health answer's body is not needed: a little of it is read, then the transfer ends.
constexpr std::size_t kBodyBytes = std::size_t{16} << 10U;
struct BodyCount {
  std::size_t bytes = 0;
};
// Returning less than was handed over makes curl abort with CURLE_WRITE_ERROR; past 16 KiB this
// ends the transfer, and probe still reads the status it got.
std::size_t on_body(char* /*data*/, std::size_t size, std::size_t count, void* user) noexcept {
  auto* body = static_cast<BodyCount*>(user);
  body->bytes += size * count;
  return body->bytes > kBodyBytes ? 0 : size * count;
}

struct Step {
  Diagnosis result;
  bool route_unusable = false;  // the proxy itself failed: the next route may be tried
};

// Rounds up to whole seconds: 5000 ms and 4001 ms both give "5 s".
std::string seconds_text(std::chrono::milliseconds budget) {
  return std::to_string((budget.count() + 999) / 1000) + " s";
}

// What a failed certificate check means for the user.
std::string certificate_problem(CURL* handle, const std::string& error, const std::string& host) {
  long verify = 0;
  curl_easy_getinfo(handle, CURLINFO_SSL_VERIFYRESULT, &verify);
  switch (verify) {
    case 9:  // X509_V_ERR_CERT_NOT_YET_VALID
      return "the certificate is not valid yet: is this computer's clock right?";
    case 10:  // X509_V_ERR_CERT_HAS_EXPIRED
      return "the certificate has expired, or this computer's clock is far ahead";
    case 2:   // X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT
    case 18:  // X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT
    case 19:  // X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN
    case 20:  // X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY
    case 21:  // X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE
      return "the certificate is not from a trusted authority (a network filter or an "
             "intercepting proxy?)";
    case 23:  // X509_V_ERR_CERT_REVOKED
      return "the certificate has been revoked";
    case 62:  // X509_V_ERR_HOSTNAME_MISMATCH
      return "the certificate does not name " + host;
    default:
      break;
  }
  // When the verify result is none of those above, the library's error text is searched for the
  // wording of a name mismatch.
  if (error.find("subject name") != std::string::npos ||
      error.find("does not match") != std::string::npos) {
    return "the certificate does not name " + host;
  }
  return "the certificate was refused: " + error;
}

// One attempt along one route.
Step probe(const DiagnosisRequest& request, const std::string& ca_bundle, const ProxyRoute& route,
           std::chrono::milliseconds left) {
  Step step;
  const std::string host = runtime::updater::url_host(request.health_url);
  Easy handle(curl_easy_init());
  if (!handle) {
    step.result = {std::string(kind::kServer), "the HTTP library could not start a request", {}};
    return step;
  }
  CURL* h = handle.get();
  char error_text[CURL_ERROR_SIZE] = {};
  BodyCount body;
  // curl treats a zero timeout as none, so the budget left is kept at one millisecond or more; it
  // caps both the connection and the whole transfer.
  const long ms = static_cast<long>(std::max<std::int64_t>(left.count(), 1));
  bool ok = curl_easy_setopt(h, CURLOPT_URL, request.health_url.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
#ifdef _WIN32
  ok = ok && curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, CURLSSLOPT_REVOKE_BEST_EFFORT) == CURLE_OK;
#endif
  // The joined bundle replaces the default trust only when no host is set for the extra
  // certificate or this request goes to that host, compared without case.
  if (!ca_bundle.empty() && (request.extra_trust_host.empty() ||
                             curl_strequal(host.c_str(), request.extra_trust_host.c_str()) != 0)) {
    curl_blob blob{const_cast<char*>(ca_bundle.data()), ca_bundle.size(), CURL_BLOB_COPY};
    ok = ok && curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK;
  }
  // Redirects are not followed, so a redirect to another host can be seen below and reported as a
  // portal.
  ok = ok && curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, ms) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, ms) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_WRITEDATA, &body) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text) == CURLE_OK;
  ok = ok && runtime::updater::use_route(h, route);
  if (!ok) {
    step.result = {
        std::string(kind::kServer), "the HTTP library refused the request's settings", {}};
    return step;
  }
  const CURLcode code = curl_easy_perform(h);
  // The error buffer holds curl's specific message when filled; otherwise the code's generic text
  // is used.
  const std::string error = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
  const std::string via = route.direct() ? "" : " through the " + describe(route);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  long connect_status = 0;
  curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &connect_status);
  long os_error = 0;
  curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_error);
  curl_off_t connected_at = 0;
  // These timings stay zero when their phase never finished, which the timeout case below uses to
  // tell which phase stalled.
  curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connected_at);
  curl_off_t resolved_at = 0;
  curl_easy_getinfo(h, CURLINFO_NAMELOOKUP_TIME_T, &resolved_at);
  curl_off_t secured_at = 0;
  curl_easy_getinfo(h, CURLINFO_APPCONNECT_TIME_T, &secured_at);

  // Sets kind and detail on step and returns a copy, so a route_unusable set earlier travels with
  // it.
  const auto result = [&step](std::string_view kind_text, std::string detail) {
    step.result.kind = kind_text;
    step.result.detail = std::move(detail);
    return step;
  };
  // A status counts as an answer even when on_body cut the transfer short: 302 to another host is
  // a portal, 301 to the same host or 204 is reachable, 503 is a server answer.
  if (status != 0 && (code == CURLE_OK || code == CURLE_WRITE_ERROR)) {
    const std::string answer = "the health address answered HTTP " + std::to_string(status);
    if (status >= 300 && status < 400) {
      char* location = nullptr;
      curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
      const std::string target = location != nullptr ? location : "";
      const std::string target_host = runtime::updater::url_host(target);
      if (!target_host.empty() && target_host != host) {
        return result(kind::kPortal, answer + ", sending to " + target_host + via);
      }
    }
    if (status >= 200 && status < 400) {
      return result(kind::kReachable, answer + via);
    }
    return result(kind::kServer, answer + via);
  }
  // Through a proxy its CONNECT answer is read first: 407 asks for credentials, and any code other
  // than 200 is a refusal for this host.
  if (!route.direct()) {
    if (connect_status == 407) {
      return result(kind::kProxy,
                    "the " + describe(route) + " asks for a user name and password (407)");
    }
    if (connect_status != 0 && connect_status != 200) {
      return result(kind::kProxy, "the " + describe(route) + " answered " +
                                      std::to_string(connect_status) + " for " + host);
    }
    // Only a proxy that could not be resolved, or that never took a connection nor answered
    // CONNECT, marks the route unusable; other proxy failures are final.
    if (code == CURLE_COULDNT_RESOLVE_PROXY ||
        (connected_at == 0 && connect_status == 0 &&
         (code == CURLE_COULDNT_CONNECT || code == CURLE_OPERATION_TIMEDOUT))) {
      step.route_unusable = true;
      return result(kind::kProxy, "the " + describe(route) + " cannot be reached: " + error);
    }
  }
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return result(kind::kName, host + " does not resolve: " + error);
    case CURLE_COULDNT_CONNECT:
      // The OS error is the platform's own, so POSIX and Winsock codes are both checked; other
      // connect failures fall back to refused with curl's text.
      if (os_error == ECONNREFUSED || os_error == 10061 /* WSAECONNREFUSED */) {
        return result(kind::kRefused, host + " refused the connection" + via);
      }
      if (os_error == ENETUNREACH || os_error == EHOSTUNREACH || os_error == 10051 ||
          os_error == 10065 /* WSAENETUNREACH, WSAEHOSTUNREACH */) {
        return result(kind::kOffline, "no route to " + host);
      }
      if (os_error == ETIMEDOUT || os_error == 10060 /* WSAETIMEDOUT */) {
        return result(kind::kTimeout, host + " did not answer the connection" + via);
      }
      return result(kind::kRefused, "no connection to " + host + via + ": " + error);
    case CURLE_OPERATION_TIMEDOUT:
      // Through a proxy the timed lookup is the proxy's own, so only a direct route reads an
      // unfinished lookup as a name problem. The details name the whole budget, not what this
      // route had left.
      if (route.direct() && resolved_at == 0) {
        return result(kind::kName, "no answer for " + host + " from the name service within " +
                                       seconds_text(request.budget));
      }
      if (connected_at == 0) {
        return result(kind::kTimeout, host + " did not answer the connection within " +
                                          seconds_text(request.budget) + via);
      }
      if (secured_at == 0) {
        return result(kind::kTls, "the secure connection to " + host + " did not finish within " +
                                      seconds_text(request.budget) + via);
      }
      return result(kind::kTimeout,
                    "no answer to the request within " + seconds_text(request.budget) + via);
    case CURLE_PEER_FAILED_VERIFICATION:
      return result(kind::kTls, certificate_problem(h, error, host) + via);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
      return result(kind::kTls, "the secure connection failed" + via + ": " + error);
    default:
      return result(kind::kServer, "the request failed" + via + ": " + error);
  }
}

}  // namespace

Diagnosis diagnose_connection(const DiagnosisRequest& request) {
  const auto started = Clock::now();
  // With no network at all no request is made, and the presence check's own detail is passed on.
  const auto presence = request.presence();
  if (!presence.connected) {
    return {std::string(kind::kOffline), presence.detail, {}};
  }
  if (!runtime::updater::curl_ready()) {
    return {std::string(kind::kServer), "the HTTP library could not be initialised", {}};
  }
  auto choice = request.proxies ? request.proxies(request.health_url)
                                : runtime::updater::system_proxy_choice(request.health_url);
  // With no route offered, one default-constructed route is added so one attempt is still made.
  if (choice.routes.empty()) {
    choice.routes.emplace_back();
  }
  std::string ca_bundle;
  // Without extra trust the bundle stays empty and probe leaves curl's own trust settings in
  // place.
  if (!request.extra_trust_pem.empty()) {
    ca_bundle = runtime::updater::system_ca_bundle() + "\n" + request.extra_trust_pem + "\n";
  }
  Diagnosis last;
  for (const ProxyRoute& route : choice.routes) {
    // Each route gets only what remains of the shared budget: with 5000 ms and a first route that
    // used 3200 ms, the next gets 1800 ms.
    const auto left = request.budget -
                      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    if (left <= std::chrono::milliseconds(0)) {
      break;
    }
    Step step = probe(request, ca_bundle, route, left);
    last = std::move(step.result);
    if (!step.route_unusable) {
      break;
    }
  }
  // Every probe sets a kind, so an empty one means no route was tried because the budget was
  // already spent.
  if (last.kind.empty()) {
    last = {std::string(kind::kTimeout), "no answer within " + seconds_text(request.budget), {}};
  }
  // The description is of the whole choice, however many of its routes were tried.
  last.proxy = describe(choice);
  return last;
}

nlohmann::json to_json(const Diagnosis& diagnosis) {
  return {{"kind", diagnosis.kind}, {"detail", diagnosis.detail}, {"proxy", diagnosis.proxy}};
}

}  // namespace qel::app
