/*
 * Connects the web context's downloads to the application's download service. When a download
 * starts, the window behind its view is found and the service is asked to admit it; a refused
 * download is cancelled. An admitted download gets a Transfer, shared through one heap handle
 * given to four signal handlers. On decide-destination the service starts the download and the
 * engine is pointed at the partial file it returns. received-data reports progress and failed
 * reports the error; finished reports completion unless the download failed, then disconnects the
 * handlers and frees the handle.
 */
#include "runtime/gtk/gtk_downloads.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "runtime/downloads/rule.hpp"
#include "runtime/gtk/gtk_window.hpp"

namespace qel::runtime::gtk {
namespace {

// One download the application admitted, from its start to the engine's "finished", which
// comes last whether the download succeeded or not.
struct Transfer {
  // The Transfer holds its own reference to the download and drops it on destruction.
  Transfer(WebKitDownload* d, BackendHost& h, std::string w, downloads::DownloadSource s)
      : download(WEBKIT_DOWNLOAD(g_object_ref(d))),
        host(h),
        window(std::move(w)),
        source(std::move(s)) {}
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() { g_object_unref(download); }

  WebKitDownload* download;
  BackendHost& host;
  std::string window;
  downloads::DownloadSource source;
  std::uint64_t id = 0;  // 0 until the application has given it a partial file
  // Set by on_failed so that on_finished, which follows failures too, does not report a success.
  bool failed = false;
};

using TransferHandle = std::shared_ptr<Transfer>;

// With no response yet, or a content length of 0, the size counts as unknown.
std::optional<std::uint64_t> announced_size(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  const guint64 length = response != nullptr ? webkit_uri_response_get_content_length(response) : 0;
  return length > 0 ? std::optional<std::uint64_t>(length) : std::nullopt;
}

// Returns TRUE in every case, so the engine takes the destination as decided here; a refused start
// cancels the download instead.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  const auto& transfer = *static_cast<TransferHandle*>(data);
  downloads::Downloads* downloads = transfer->host.downloads();
  std::optional<downloads::Started> started;
  if (downloads != nullptr) {
    started =
        downloads->start(transfer->window, transfer->source, suggested != nullptr ? suggested : "",
                         announced_size(download), [weak = std::weak_ptr<Transfer>(transfer)] {
                           if (const auto alive = weak.lock()) {
                             webkit_download_cancel(alive->download);
                           }
                         });
  }
  // With no download service, or when the service refuses the start, the download is cancelled.
  if (!started) {
    webkit_download_cancel(download);
    return TRUE;
  }
  transfer->id = started->id;
  // The partial file is the download's own, made empty for it just now.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, started->partial.c_str());
  return TRUE;
}

void on_received_data(WebKitDownload* download, guint64 /*length*/, gpointer data) {
  const auto& transfer = *static_cast<TransferHandle*>(data);
  // Nothing is reported until the service has given an id, so a download that never started sends
  // no progress.
  if (auto* downloads = transfer->host.downloads(); downloads != nullptr && transfer->id != 0) {
    downloads->progress(transfer->id, webkit_download_get_received_data_length(download),
                        announced_size(download));
  }
}

void on_failed(WebKitDownload* /*download*/, GError* error, gpointer data) {
  const auto& transfer = *static_cast<TransferHandle*>(data);
  transfer->failed = true;
  if (auto* downloads = transfer->host.downloads(); downloads != nullptr && transfer->id != 0) {
    // A cancel by the user is reported as the service's cancelled text rather than the engine's
    // message. A null error falls back to "failed".
    const bool cancelled =
        g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
    downloads->failed(transfer->id,
                      cancelled ? std::string(downloads::kCancelled)
                                : std::string(error != nullptr ? error->message : "failed"));
  }
}

void on_finished(WebKitDownload* download, gpointer data) {
  auto* handle = static_cast<TransferHandle*>(data);
  // The shared pointer is copied before the handle is deleted, so the Transfer stays alive until
  // this function returns.
  const TransferHandle transfer = *handle;
  if (auto* downloads = transfer->host.downloads();
      downloads != nullptr && transfer->id != 0 && !transfer->failed) {
    downloads->finished(transfer->id);
  }
  // The engine says nothing more of the download; the handlers and their data go.
  g_signal_handlers_disconnect_by_data(download, handle);
  delete handle;
}

void on_download_started(WebKitWebContext* /*context*/, WebKitDownload* download, gpointer data) {
  auto& wiring = *static_cast<DownloadWiring*>(data);
  WebKitWebView* view = webkit_download_get_web_view(download);
  const auto window = view != nullptr ? wiring.window_for_view(view) : nullptr;
  downloads::Downloads* downloads = wiring.host->downloads();
  if (window == nullptr || downloads == nullptr) {
    webkit_download_cancel(download);  // no window of the shell's asked for it
    return;
  }
  const char* raw = webkit_uri_request_get_uri(webkit_download_get_request(download));
  const std::string uri = raw != nullptr ? raw : "";
  window->note_download(uri);
  // The facts the window recorded for this URI are taken together with the origin of the page the
  // window shows.
  const auto source = window->download_facts().take(uri, downloads::origin_of(window->url()));
  if (!downloads->admit(source)) {
    // Stopped before it has a destination: nothing is written.
    webkit_download_cancel(download);
    return;
  }
  auto* handle = new TransferHandle(
      std::make_shared<Transfer>(download, *wiring.host, window->label(), source));
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), handle);
  g_signal_connect(download, "received-data", G_CALLBACK(on_received_data), handle);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), handle);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), handle);
}

}  // namespace

void connect_downloads(WebKitWebContext* context, DownloadWiring& wiring) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &wiring);
}

}  // namespace qel::runtime::gtk
