// The updater's HTTP client: libcurl, HTTPS only.
//
// Every request verifies the server's certificate chain and host name against the system's
// trust store, plus one extra trust anchor, for one host, when the build carries a test
// certificate.
// Redirects are followed to https addresses only. Resources stay bounded whatever the server
// does: a body larger than the request's cap fails, an announced length reserves at most
// kMaxSizeHint bytes, a transfer that receives fewer than min_rate_bytes per second over a
// rate_window fails, and the request's time limit ends everything. No exception leaves the
// library's callbacks; a failed allocation fails the request.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/base/result.hpp"
#include "runtime/updater/proxy_route.hpp"

namespace qel::runtime::updater {

// The most memory reserved up front for an announced Content-Length; a longer body grows as
// it arrives.
inline constexpr std::size_t kMaxSizeHint = std::size_t{4} << 20U;

using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

struct HttpSettings {
  std::string user_agent;
  // PEM certificate trusted in addition to the system store; empty in release builds.
  std::string extra_trust_pem;
  // The only host the extra certificate is trusted for (the hosted application's); empty:
  // every host. With Schannel (Windows) a request that carries the extra certificate trusts
  // nothing else, so this also keeps the system's store for every other host.
  std::string extra_trust_host;
  std::chrono::seconds connect_timeout{30};
  // A transfer that receives fewer than min_rate_bytes × rate_window seconds within any
  // rate_window (counted from the request's start, window after window) fails.
  std::uint32_t min_rate_bytes = 1024;
  std::chrono::seconds rate_window{60};
  // The clock the rate is measured on; steady_clock when empty. Tests inject a fast one.
  SteadyNow now;
  // The routes to each address, tried in order until one reaches the server; when empty,
  // every request goes direct (proxy environment variables are not read behind its back).
  ProxyFinder proxies;
};

// How far a download has come: bytes received, and the whole size when the server said it.
struct Progress {
  std::uint64_t bytes = 0;
  std::optional<std::uint64_t> total;
};
using ProgressFn = std::function<void(const Progress&)>;

// At most this many progress reports a second (the last one always comes).
inline constexpr std::chrono::milliseconds kProgressInterval{250};

struct HttpResponse {
  long status = 0;
  std::vector<std::uint8_t> body;
  // The route the answer came along and where that choice came from ("direct (from
  // libproxy)").
  std::string route;
};

// Where the body of a successful (2xx) response goes as it arrives. The body of any other
// answer is never read.
class BodySink {
 public:
  BodySink() = default;
  BodySink(const BodySink&) = delete;
  BodySink& operator=(const BodySink&) = delete;
  virtual ~BodySink() = default;
  // The bytes held so far.
  virtual std::uint64_t size() const = 0;
  // Drops what is held: the next bytes start the body afresh.
  virtual Result<> restart() = 0;
  virtual Result<> append(std::span<const std::uint8_t> bytes) = 0;
  // The length the server announced for the rest of the body: only a hint.
  virtual void expect(std::uint64_t /*announced*/) {}
};

// A body held in memory (manifests); an announced length reserves at most kMaxSizeHint.
class MemoryBody final : public BodySink {
 public:
  std::uint64_t size() const override { return bytes.size(); }
  Result<> restart() override {
    bytes.clear();
    return {};
  }
  Result<> append(std::span<const std::uint8_t> data) override {
    bytes.insert(bytes.end(), data.begin(), data.end());
    return {};
  }
  void expect(std::uint64_t announced) override {
    bytes.reserve(bytes.size() +
                  static_cast<std::size_t>(std::min<std::uint64_t>(announced, kMaxSizeHint)));
  }

  std::vector<std::uint8_t> bytes;
};

struct HttpRequest {
  std::string_view url;
  std::string_view accept;
  // A longer body fails the request: refused at the headers when the server announces more,
  // else as soon as more arrives.
  std::uint64_t max_body = 0;
  std::chrono::seconds time_limit{0};  // the whole request, redirects included
  const ProgressFn* progress = nullptr;
};

// A download that may take several requests: what has been received so far and the validator
// that lets the next request resume it.
struct Transfer {
  explicit Transfer(BodySink& sink) : body(&sink) {}

  // The final response's status. Only a 2xx response's body is read; any other answer ends
  // the request at its headers.
  long status = 0;
  BodySink* body;
  // The strong ETag, else the Last-Modified date, of the response the body belongs to.
  std::string validator;
  // The last request ended by a broken connection after receiving some bytes.
  bool interrupted = false;
  // The last request asked for the rest of the body (a Range request).
  bool resumed = false;
  // The route the last answer came along, as in HttpResponse.
  std::string route;
};

// Initialises libcurl once for the process; false when it cannot be.
bool curl_ready();
// The PEM bundle libcurl verifies against by default, or nothing when it cannot be read.
std::string system_ca_bundle();

// Fails unless `url` parses as an absolute https URL with a host. The text names the URL.
Result<> require_https_url(std::string_view url);

class HttpClient {
 public:
  explicit HttpClient(HttpSettings settings);

  // GET. Any HTTP status is a response; only transport faults (no connection, TLS refused,
  // redirect to another scheme, time and rate limits, an oversized body) are errors.
  Result<HttpResponse> get(const HttpRequest& request) const;

  // GET into `transfer`. With bytes and a validator already there it asks for the rest
  // ("Range: bytes=<received>-" with "If-Range: <validator>"): a 206 answer that starts
  // exactly there is appended, any other 2xx answer replaces the body (the server has no
  // ranges, or the file changed), and an answer outside 2xx leaves the body as it was. Without
  // a validator the body starts afresh. On failure `transfer` keeps what arrived and says
  // whether the connection broke.
  // The routes of settings.proxies are tried in order while none reaches the server; the
  // error then names each route and what it met. A proxy that asks for credentials (407)
  // ends the request with an error naming it: proxy sign-in is not supported.
  Result<> fetch(const HttpRequest& request, Transfer& transfer) const;

 private:
  // One request along one route. `unanswered` tells whether it failed before the server or
  // a proxy answered anything, so that the next route may be tried.
  Result<> fetch_via(const HttpRequest& request, Transfer& transfer, const ProxyRoute& route,
                     bool& unanswered) const;

  HttpSettings settings_;
  std::string ca_bundle_;  // system bundle plus the extra anchor; empty when there is none
};

}  // namespace qel::runtime::updater
