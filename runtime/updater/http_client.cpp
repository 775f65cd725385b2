/*
 * Runs HTTPS GET requests through libcurl, streaming each body into a Transfer's BodySink and
 * resuming a partial body with Range and If-Range. fetch_via sets up one easy handle per attempt;
 * during curl_easy_perform the header, body and progress callbacks share one Sink, which tracks
 * the current response's headers, decides when the final response's headers end whether its body
 * continues, restarts or is not read, and enforces the size cap and minimum rate. Callbacks record
 * failures in the Sink instead of throwing; afterwards fetch_via turns those marks and libcurl's
 * code into error texts. get fetches into an in-memory body.
 */
#include "runtime/updater/http_client.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "runtime/updater/http_routes.hpp"

namespace qel::runtime::updater {

namespace {

// Deleters that let unique_ptr release libcurl easy handles, header lists, parsed URLs and
// libcurl-allocated strings through the matching libcurl calls.
struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

// Byte-by-byte comparison through std::tolower, used for header names and for matching hosts.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Strips spaces, tabs, CR and LF at both ends, which also removes the CRLF a header line arrives
// with; a text made only of those gives the empty view.
std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// The whole text must be one unsigned decimal: from_chars refuses a sign, an empty text and an
// overflowing number, and the end check refuses trailing characters such as "12x".
std::optional<std::uint64_t> decimal(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

// "bytes <first>-<last>/<complete length or *>".
struct ContentRange {
  std::uint64_t first = 0;
  std::optional<std::uint64_t> complete;
};
std::optional<ContentRange> parse_content_range(std::string_view value) {
  if (!value.starts_with("bytes ")) {
    return std::nullopt;
  }
  value.remove_prefix(6);
  const std::size_t dash = value.find('-');
  const std::size_t slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
    return std::nullopt;
  }
  const auto first = decimal(value.substr(0, dash));
  const auto last = decimal(value.substr(dash + 1, slash - dash - 1));
  if (!first || !last || *last < *first) {
    return std::nullopt;
  }
  const std::string_view complete = value.substr(slash + 1);
  ContentRange range{*first, std::nullopt};
  if (complete != "*") {
    range.complete = decimal(complete);
    if (!range.complete || *range.complete <= *last) {
      return std::nullopt;
    }
  }
  return range;
}

// The state the callbacks share. Callbacks never throw: a failure is recorded here and ends
// the transfer.
struct Sink {
  CURL* handle = nullptr;
  Transfer* transfer = nullptr;
  // Cap on the body's bytes, copied from the request's max_body.
  std::uint64_t max = 0;
  // Whether this request sent a Range header, which is the only case in which a 206 continues the
  // held bytes.
  bool asked_range = false;
  const ProgressFn* progress = nullptr;
  SteadyNow now;
  std::uint64_t min_rate = 0;
  std::chrono::steady_clock::duration window{};

  // The headers of the response being received (a redirect starts a new one).
  std::string etag;
  std::string last_modified;
  std::string content_range;
  // Whether the current response carried a Location header, which tells a redirect libcurl follows
  // apart from a final 3xx answer.
  bool location = false;
  bool headers_ended = false;  // later empty lines are trailers'

  bool started = false;  // the final response's headers have ended and its body is read
  // The complete body length when known, from Content-Range or Content-Length, passed along in
  // progress reports.
  std::optional<std::uint64_t> total;
  std::uint64_t received_here = 0;  // by this request, of every response

  // Start of the current rate window and the value of received_here at that start; on_progress
  // compares the two with min_rate.
  std::chrono::steady_clock::time_point window_start;
  std::uint64_t window_bytes = 0;
  std::chrono::steady_clock::time_point last_report;
  // The byte count of the last progress report, so the same count is not reported twice.
  std::optional<std::uint64_t> reported;

  // The first failure a callback met; fetch_via turns it into its error text.
  std::optional<std::string> failure;
};

// Failure marks that fetch() turns into its texts.
constexpr std::string_view kTooLarge = "too large";
constexpr std::string_view kTooSlow = "too slow";
// An answer outside 2xx: its status is the response, its body is not read.
constexpr std::string_view kNotSuccess = "not a success";

bool success_status(long status) {
  return status >= 200 && status <= 299;
}

// The end of the final response's headers: decides whether its body continues the transfer's
// body, replaces it, or is not read at all, and refuses an announced length above the cap.
bool start_body(Sink& sink) {
  Transfer& transfer = *sink.transfer;
  long status = 0;
  curl_easy_getinfo(sink.handle, CURLINFO_RESPONSE_CODE, &status);
  transfer.status = status;
  if (!success_status(status)) {
    sink.failure = kNotSuccess;
    return false;
  }
  curl_off_t announced = -1;
  curl_easy_getinfo(sink.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  const std::uint64_t held = transfer.body->size();
  // A 206 continues the held bytes only when Content-Range starts exactly at their end, e.g. 1000
  // held needs "bytes 1000-". The cap counts held plus the rest; held above max is tested before
  // max - held is taken, so the subtraction cannot wrap.
  if (sink.asked_range && status == 206) {
    const auto range = parse_content_range(sink.content_range);
    if (!range || range->first != held) {
      sink.failure = "the server resumed the download at another place than asked";
      return false;
    }
    sink.total = range->complete;
    if ((range->complete && *range->complete > sink.max) || held > sink.max ||
        (announced >= 0 && static_cast<std::uint64_t>(announced) > sink.max - held)) {
      sink.failure = kTooLarge;
      return false;
    }
  } else {
    // Any other success, a 200 or a 206 that was not asked for, starts the body over, and this
    // response's validator replaces the stored one for a later resume.
    if (auto restarted = transfer.body->restart(); !restarted) {
      sink.failure = restarted.error();
      return false;
    }
    sink.total =
        announced >= 0 ? std::optional(static_cast<std::uint64_t>(announced)) : std::nullopt;
    if (sink.total && *sink.total > sink.max) {
      sink.failure = kTooLarge;
      return false;
    }
    if (sink.etag.starts_with('"')) {
      transfer.validator = sink.etag;  // strong: weak ones start with W/
    } else {
      // Without a strong ETag the Last-Modified text becomes the If-Range validator, empty when
      // neither header was sent.
      transfer.validator = sink.last_modified;
    }
  }
  // announced is this response's own length, so for a resumed body it counts only the remaining
  // part; zero and unknown (-1) are not passed to expect.
  if (announced > 0) {
    transfer.body->expect(static_cast<std::uint64_t>(announced));
  }
  return true;
}

// libcurl calls this once per header line of every response, redirects and interim answers
// included; returning anything other than n aborts the transfer. A status line opens a new
// response and clears the headers kept for the previous one.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  try {
    const std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
      sink->etag.clear();
      sink->last_modified.clear();
      sink->content_range.clear();
      sink->location = false;
      sink->headers_ended = false;
      return n;
    }
    // Only the first blank line of a response ends its headers, and once a body has started no
    // later response is considered, so the decision below is taken once per request.
    if (trimmed(line).empty()) {
      if (sink->headers_ended || sink->started) {
        return n;
      }
      sink->headers_ended = true;
      long status = 0;
      curl_easy_getinfo(sink->handle, CURLINFO_RESPONSE_CODE, &status);
      // A proxy's answer to CONNECT (no response code yet), an interim answer, or a redirect
      // the library follows: the final response is later.
      if (status == 0 || (status >= 100 && status <= 199) ||
          (status >= 300 && status <= 399 && sink->location)) {
        return n;
      }
      sink->started = true;
      // A 0 return makes libcurl stop the transfer; sink.failure already holds the reason.
      return start_body(*sink) ? n : 0;
    }
    // Lines without a colon are passed over; when a header repeats, its last value is kept.
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      return n;
    }
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (equals_ignoring_case(name, "ETag")) {
      sink->etag = value;
    } else if (equals_ignoring_case(name, "Last-Modified")) {
      sink->last_modified = value;
    } else if (equals_ignoring_case(name, "Content-Range")) {
      sink->content_range = value;
    } else if (equals_ignoring_case(name, "Location")) {
      sink->location = true;
    }
    return n;
  } catch (...) {
    sink->failure = "out of memory while reading the response headers";
    return 0;
  }
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  try {
    // Body bytes are expected only after start_body accepted the final response; a non-2xx answer
    // is stopped in on_header, so its body never reaches this point.
    if (!sink->started) {
      sink->failure = "the response's body came before its headers ended";
      return 0;
    }
    BodySink& body = *sink->transfer->body;
    // The cap check cannot overflow: the room left is max minus the held size, clamped at zero,
    // e.g. max 100 with 90 held refuses a 20-byte chunk.
    if (n > sink->max - std::min(sink->max, body.size())) {
      sink->failure = kTooLarge;
      return 0;
    }
    if (auto appended = body.append({reinterpret_cast<const std::uint8_t*>(data), n}); !appended) {
      sink->failure = appended.error();
      return 0;
    }
    sink->received_here += n;
    return n;
  } catch (...) {
    sink->failure = "out of memory while receiving the response";
    return 0;
  }
}

// Reports only while a started 2xx response is being read and a progress function is set. A repeat
// of the same byte count is skipped; other reports are spaced by kProgressInterval, except the
// final one, which ignores the interval but not the same-count check.
void report(Sink& sink, std::chrono::steady_clock::time_point now, bool last) {
  if (sink.progress == nullptr || !*sink.progress || !sink.started ||
      !success_status(sink.transfer->status)) {
    return;
  }
  const std::uint64_t bytes = sink.transfer->body->size();
  if (sink.reported == bytes ||
      (!last && sink.reported && now - sink.last_report < kProgressInterval)) {
    return;
  }
  sink.reported = bytes;
  sink.last_report = now;
  (*sink.progress)(Progress{bytes, sink.total});
}

// libcurl's own counters are ignored. Each time a window has passed, the bytes received in it must
// reach min_rate times the window's whole seconds, e.g. 1000 bytes per second over 30 s needs
// 30000; otherwise the non-zero return aborts with kTooSlow. The first window starts before the
// request is sent, so connecting and headers count towards it, and a window under one second
// demands nothing.
int on_progress(void* user, curl_off_t /*dltotal*/, curl_off_t /*dlnow*/, curl_off_t /*ultotal*/,
                curl_off_t /*ulnow*/) noexcept {
  auto* sink = static_cast<Sink*>(user);
  try {
    const auto now = sink->now();
    const std::uint64_t bytes = sink->received_here;
    if (now - sink->window_start >= sink->window) {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sink->window).count();
      if (bytes - sink->window_bytes < sink->min_rate * static_cast<std::uint64_t>(seconds)) {
        sink->failure = kTooSlow;
        return 1;
      }
      sink->window_start = now;
      sink->window_bytes = bytes;
    }
    report(*sink, now, false);
    return 0;
  } catch (...) {
    sink->failure = "the progress of the transfer could not be reported";
    return 1;
  }
}

// libcurl codes for a connection that broke mid-transfer; with some body already received,
// fetch_via marks the transfer interrupted.
bool broken_connection(CURLcode code) {
  switch (code) {
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_SSL_CONNECT_ERROR:
      return true;
    default:
      return false;
  }
}

// The host of an absolute https URL with a host, as libcurl reads it.
Result<std::string> https_host(std::string_view url) {
  // Fails unless libcurl parses the whole URL, its scheme is exactly https and its host is not
  // empty; the host returned is what the extra trust anchor is matched against.
  if (!curl_ready()) {
    return fail("the HTTP library could not be initialised");
  }
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  const std::string text(url);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return fail("`" + text + "` is not a valid URL");
  }
  char* scheme_raw = nullptr;
  char* host_raw = nullptr;
  // Both pointers start null, so a part that curl_url_get does not give stays null and is refused
  // below.
  curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme_raw, 0);
  const CurlText scheme(scheme_raw);
  curl_url_get(parsed.get(), CURLUPART_HOST, &host_raw, 0);
  const CurlText host(host_raw);
  if (!scheme || std::string_view(scheme.get()) != "https" || !host ||
      std::string_view(host.get()).empty()) {
    return fail("`" + text + "` is not an https URL");
  }
  return std::string(host.get());
}

}  // namespace

// curl_global_init runs once per process under call_once, so concurrent first calls wait for it; a
// failed init is remembered and never retried.
bool curl_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ready;
}

// Reads the CA file libcurl uses by default (CURLINFO_CAINFO) so an extra anchor can be appended
// to it; with no default path, or a file that cannot be read, the text is empty.
std::string system_ca_bundle() {
  Easy handle(curl_easy_init());
  char* path = nullptr;
  if (!handle || curl_easy_getinfo(handle.get(), CURLINFO_CAINFO, &path) != CURLE_OK ||
      path == nullptr) {
    return {};
  }
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Result<> require_https_url(std::string_view url) {
  if (auto host = https_host(url); !host) {
    return fail(host.error());
  }
  return {};
}

// The combined bundle is built once: the system store's certificates, then the extra PEM, with
// newlines so the two PEM texts never run together. With no extra anchor it stays empty and
// libcurl's default store is used.
HttpClient::HttpClient(HttpSettings settings) : settings_(std::move(settings)) {
  if (!settings_.now) {
    settings_.now = [] { return std::chrono::steady_clock::now(); };
  }
  if (!settings_.extra_trust_pem.empty()) {
    ca_bundle_ = system_ca_bundle();
    ca_bundle_ += "\n";
    ca_bundle_ += settings_.extra_trust_pem;
    ca_bundle_ += "\n";
  }
}

// Collects the body in memory and hands back the status, the bytes and the route the transfer
// took.
Result<HttpResponse> HttpClient::get(const HttpRequest& request) const {
  MemoryBody body;
  Transfer transfer(body);
  if (auto fetched = fetch(request, transfer); !fetched) {
    return fail(fetched.error());
  }
  return HttpResponse{transfer.status, std::move(body.bytes), std::move(transfer.route)};
}

Result<> HttpClient::fetch_via(const HttpRequest& request, Transfer& transfer,
                               const ProxyRoute& route, bool& unanswered) const {
  // Cleared first, so an early return never leaves a previous attempt's value.
  transfer.interrupted = false;
  const auto host = https_host(request.url);
  if (!host) {
    return fail(host.error());
  }
  // The extra trust anchor only for its own host: every other host is verified against the
  // system's store alone.
  const bool extra_trust =
      !ca_bundle_.empty() && (settings_.extra_trust_host.empty() ||
                              equals_ignoring_case(*host, settings_.extra_trust_host));
  Easy handle(curl_easy_init());
  if (!handle) {
    return fail("the HTTP library could not start a request");
  }
  CURL* h = handle.get();
  const std::string url(request.url);
  // Without a validator no If-Range can be sent, so held bytes are dropped; otherwise held bytes
  // make this a Range request from their end, e.g. 5000 held sends "Range: bytes=5000-" together
  // with If-Range.
  if (transfer.validator.empty()) {
    if (auto restarted = transfer.body->restart(); !restarted) {
      return fail(restarted.error());
    }
  }
  const bool ask_range = transfer.body->size() > 0;
  transfer.resumed = ask_range;
  transfer.status = 0;
  const std::string accept = "Accept: " + std::string(request.accept);
  const std::string range = "Range: bytes=" + std::to_string(transfer.body->size()) + "-";
  const std::string if_range = "If-Range: " + transfer.validator;
  List headers(curl_slist_append(nullptr, accept.c_str()));
  if (headers && ask_range) {
    // curl_slist_append returns the list's head, or null (and the list unchanged) on failure.
    for (const std::string* line : {&range, &if_range}) {
      if (curl_slist_append(headers.get(), line->c_str()) == nullptr) {
        headers.reset();
        break;
      }
    }
  }
  // headers is null when any append failed, and the request is refused before anything is sent.
  if (!headers) {
    return fail("the HTTP library could not start a request");
  }

  // sink lives in this frame; the callbacks reach it only during curl_easy_perform below.
  Sink sink;
  sink.handle = h;
  sink.transfer = &transfer;
  sink.max = request.max_body;
  sink.asked_range = ask_range;
  sink.progress = request.progress;
  sink.now = settings_.now;
  sink.min_rate = settings_.min_rate_bytes;
  sink.window = settings_.rate_window;
  sink.window_start = sink.now();
  // libcurl writes its detailed error message here, so the buffer must outlive the perform call.
  char error_text[CURL_ERROR_SIZE] = {};

  const auto seconds = [](std::chrono::seconds s) { return static_cast<long>(s.count()); };
  bool ok = true;
  // The setopt chain stops at the first refused option. Only https is allowed, for redirects too,
  // with peer and host verification on and TLS 1.2 as the lowest version.
  ok = ok && curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2) == CURLE_OK;
#ifdef _WIN32
  // Schannel fails a certificate whose revocation it cannot check (no distribution point, or
  // one it cannot reach, as behind many proxies); a certificate known to be revoked still
  // fails. OpenSSL on Linux checks no revocation at all.
  ok = ok && curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, CURLSSLOPT_REVOKE_BEST_EFFORT) == CURLE_OK;
#endif
  if (extra_trust) {
    // CURL_BLOB_COPY makes libcurl keep its own copy of the bundle.
    curl_blob blob{const_cast<char*>(ca_bundle_.data()), ca_bundle_.size(), CURL_BLOB_COPY};
    ok = ok && curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK;
  }
  // libcurl follows at most 10 redirects; on_header tells their header blocks apart by the
  // Location flag.
  ok = ok && curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_USERAGENT, settings_.user_agent.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok = ok &&
       curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, seconds(settings_.connect_timeout)) == CURLE_OK;
  // time_limit bounds the whole transfer, while connect_timeout covers only setting up the
  // connection.
  ok = ok && curl_easy_setopt(h, CURLOPT_TIMEOUT, seconds(request.time_limit)) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink) == CURLE_OK;
  // A proxy's CONNECT response headers are not passed to on_header.
  ok = ok && curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_HEADERDATA, &sink) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_XFERINFODATA, &sink) == CURLE_OK;
  // The transfer-info callback, and with it the rate check, runs only with NOPROGRESS off.
  ok = ok && curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text) == CURLE_OK;
  // Applies the proxy route; a failure there is reported like a refused option.
  ok = ok && use_route(h, route);
  if (!ok) {
    return fail("the HTTP library refused the request's settings");
  }

  const CURLcode code = curl_easy_perform(h);
  // One last report after perform, whatever the outcome, so the final byte count reaches the
  // listener.
  report(sink, sink.now(), true);
  // A non-2xx status aborts the transfer from on_header, yet it is an answer rather than a
  // failure: the caller reads transfer.status.
  if (sink.failure == kNotSuccess) {
    return {};  // the status is the answer; its body was not read
  }
  // Perform can report success without start_body ever having run; such an answer is refused.
  if (code == CURLE_OK && !sink.started) {
    return fail("request to " + url + " failed: the response ended before its headers");
  }
  if (code != CURLE_OK) {
    // The callback marks are checked before libcurl's code, which for an aborted callback says
    // only that a callback stopped the transfer.
    if (sink.failure == kTooLarge) {
      return fail("the response from " + url + " is larger than " +
                  std::to_string(request.max_body) + " bytes");
    }
    if (sink.failure == kTooSlow) {
      return fail("the transfer from " + url + " received fewer than " +
                  std::to_string(settings_.min_rate_bytes) + " bytes per second over " +
                  std::to_string(settings_.rate_window.count()) + " s");
    }
    if (sink.failure) {
      return fail("request to " + url + " failed: " + *sink.failure);
    }
    // Only a broken connection after some bytes arrived counts as interrupted, since only then are
    // there bytes to resume from.
    transfer.interrupted = broken_connection(code) && sink.received_here > 0;
    if (auto refused = proxy_refusal(h, route)) {
      return fail("request to " + url + " failed: " + *refused);
    }
    // unanswered is written only on this path, and only when no final response's headers ended.
    unanswered = !sink.started && unanswered_failure(h, code);
    // The error buffer's text is more specific than curl_easy_strerror, which is used when the
    // buffer stayed empty.
    const std::string detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
    return fail("request to " + url + " failed: " + detail);
  }
  return {};
}

}  // namespace qel::runtime::updater
