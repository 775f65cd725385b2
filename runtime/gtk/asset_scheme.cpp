/*
 * Answers requests on the asset scheme by splitting the request URI into host and path and asking
 * the backend host for the asset at that path. The request is finished with a 200 response
 * carrying the asset's bytes, or with a plain-text 404. Only the exact host "localhost" reaches
 * the backend; any other host, or a URI with no "://", gets the 404. respond builds every response
 * the same way: the content type is set both on the response and in its headers, and caching is
 * turned off.
 */
#include "runtime/gtk/asset_scheme.hpp"

#include <string>
#include <string_view>

#include <libsoup/soup.h>

namespace qel::runtime::gtk {
namespace {

void respond(WebKitURISchemeRequest* request, int status, const char* reason, std::string body,
             std::string_view content_type) {
  // The length is taken before the move below empties `body`.
  const auto length = static_cast<gint64>(body.size());
  // The body is moved to the heap and given to GBytes, whose free function deletes it. The bytes
  // therefore live as long as the stream needs them, not just for this call.
  auto* heap = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      heap->data(), heap->size(), [](gpointer data) { delete static_cast<std::string*>(data); },
      heap);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The stream keeps its own reference to the bytes, so this one can be dropped at once.
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  const std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  // fetch() sees the content type only through the headers.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, const char* scheme, BackendHost& host) {
  webkit_web_context_register_uri_scheme(
      context, scheme,
      [](WebKitURISchemeRequest* request, gpointer data) {
        auto& backend_host = *static_cast<BackendHost*>(data);
        // The URI is already canonical: scheme://host/path?query#fragment.
        const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
        const auto authority = uri.find("://");
        std::optional<ServedAsset> asset;
        if (authority != std::string_view::npos) {
          const std::string_view rest = uri.substr(authority + 3);
          const auto path_start = rest.find_first_of("/?#");
          const std::string_view host_part = rest.substr(0, path_start);
          // The path always starts with '/', also when only a query or fragment follows the host.
          const std::string_view tail =
              path_start == std::string_view::npos ? std::string_view{} : rest.substr(path_start);
          std::string path;
          path.reserve(tail.size() + 1);
          if (!tail.starts_with('/')) {
            path += '/';
          }
          path += tail;
          // The comparison is exact and case-sensitive.
          if (host_part == "localhost") {
            asset = backend_host.serve_asset(path);
          }
        }
        if (asset) {
          respond(request, 200, "OK", std::move(asset->bytes), asset->content_type);
        } else {
          respond(request, 404, "Not Found", "Not Found", "text/plain");
        }
      },
      &host, nullptr);
}

}  // namespace qel::runtime::gtk
