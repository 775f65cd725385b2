#include "runtime/updater/http_client.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

#include <curl/curl.h>

namespace qel::runtime::updater {

namespace {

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

bool curl_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ready;
}

// The PEM bundle libcurl verifies against by default, or nothing when it cannot be read.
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

struct Sink {
  CURL* handle = nullptr;
  std::vector<std::uint8_t>* body = nullptr;
  std::size_t max = 0;
  bool too_large = false;
  bool reserved = false;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  if (!sink->reserved) {
    // The announced length is only a hint for the first allocation.
    sink->reserved = true;
    curl_off_t announced = -1;
    if (curl_easy_getinfo(sink->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) ==
            CURLE_OK &&
        announced > 0) {
      sink->body->reserve(std::min(static_cast<std::size_t>(announced), sink->max));
    }
  }
  if (n > sink->max - sink->body->size()) {
    sink->too_large = true;
    return 0;  // aborts the transfer
  }
  sink->body->insert(sink->body->end(), data, data + n);
  return n;
}

}  // namespace

Result<> require_https_url(std::string_view url) {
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
  curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme_raw, 0);
  const CurlText scheme(scheme_raw);
  curl_url_get(parsed.get(), CURLUPART_HOST, &host_raw, 0);
  const CurlText host(host_raw);
  if (!scheme || std::string_view(scheme.get()) != "https" || !host ||
      std::string_view(host.get()).empty()) {
    return fail("`" + text + "` is not an https URL");
  }
  return {};
}

HttpClient::HttpClient(HttpSettings settings) : settings_(std::move(settings)) {
  if (!settings_.extra_trust_pem.empty()) {
    ca_bundle_ = system_ca_bundle();
    ca_bundle_ += "\n";
    ca_bundle_ += settings_.extra_trust_pem;
    ca_bundle_ += "\n";
  }
}

Result<HttpResponse> HttpClient::get(const HttpRequest& request) const {
  if (auto ok = require_https_url(request.url); !ok) {
    return fail(ok.error());
  }
  Easy handle(curl_easy_init());
  if (!handle) {
    return fail("the HTTP library could not start a request");
  }
  CURL* h = handle.get();
  const std::string url(request.url);
  const std::string accept = "Accept: " + std::string(request.accept);
  List headers(curl_slist_append(nullptr, accept.c_str()));
  if (!headers) {
    return fail("the HTTP library could not start a request");
  }

  HttpResponse response;
  Sink sink{h, &response.body, request.max_body};
  char error_text[CURL_ERROR_SIZE] = {};

  const auto seconds = [](std::chrono::seconds s) { return static_cast<long>(s.count()); };
  // Each option is set for its effect; a failure to set one leaves curl's safe default
  // except for the TLS and protocol options, whose failure ends the request.
  bool ok = true;
  ok = ok && curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2) == CURLE_OK;
  if (!ca_bundle_.empty()) {
    curl_blob blob{const_cast<char*>(ca_bundle_.data()), ca_bundle_.size(), CURL_BLOB_COPY};
    ok = ok && curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK;
  }
  ok = ok && curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_USERAGENT, settings_.user_agent.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok = ok &&
       curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, seconds(settings_.connect_timeout)) == CURLE_OK;
  ok = ok &&
       curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, seconds(settings_.low_speed_time)) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT,
                              static_cast<long>(settings_.low_speed_bytes)) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_TIMEOUT, seconds(request.time_limit)) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE,
                              static_cast<curl_off_t>(request.max_body)) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text) == CURLE_OK;
  if (!ok) {
    return fail("the HTTP library refused the request's settings");
  }

  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) {
    if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED) {
      return fail("the response from " + url + " is larger than " +
                  std::to_string(request.max_body) + " bytes");
    }
    std::string detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
    return fail("request to " + url + " failed: " + detail);
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace qel::runtime::updater
