// The engine's downloads of a window's webview, put to the application's downloads
// (runtime/downloads/): each one is judged there first and cancelled before it writes anything
// when refused; an admitted one is written to the partial file the application gives it, with
// the engine's own download interface kept hidden, and its progress and end are reported back.
#include <string>
#include <string_view>

#include "runtime/downloads/rule.hpp"
#include "runtime/webview2/callback.hpp"
#include "runtime/webview2/co_task_string.hpp"
#include "runtime/webview2/web_window.hpp"
#include "runtime/windows/text.hpp"

namespace qel::runtime::webview2 {
namespace {

// The file name of the path the engine proposes, which carries the name the response
// suggests.
std::string suggested_name(ICoreWebView2DownloadStartingEventArgs& args) {
  // When the path cannot be read, the download gets an empty suggested name rather than being
  // refused.
  const auto path = read_string(args, &ICoreWebView2DownloadStartingEventArgs::get_ResultFilePath,
                                "the download's path");
  if (!path) {
    return {};
  }
  // Both separators count, so a proposed path such as C:\Users\x\report.pdf gives report.pdf; a
  // path with no separator is returned whole.
  const std::size_t separator = path->find_last_of("\\/");
  return separator == std::string::npos ? *path : path->substr(separator + 1);
}

// A total of zero or below is taken as no known size, not as an empty file.
std::optional<std::uint64_t> size_of(INT64 bytes) {
  return bytes > 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(bytes)) : std::nullopt;
}

// A user's cancellation reuses the downloads module's own cancelled text; any reason not named
// here is reported with its numeric value, for example "the download was interrupted (7)".
std::string interruption(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason) {
  switch (reason) {
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED:
      return std::string(downloads::kCancelled);
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED:
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_TIMEOUT:
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_DISCONNECTED:
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_SERVER_DOWN:
      return "the connection failed";
    case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_NO_SPACE:
      return "the disk is full";
    default:
      return "the download was interrupted (" + std::to_string(static_cast<int>(reason)) + ")";
  }
}

}  // namespace

Result<> WebView2Window::subscribe_downloads() {
  // Download events exist only from ICoreWebView2_4 on, so an older engine fails the whole
  // subscription.
  const auto with_downloads = webview_.query<ICoreWebView2_4>();
  if (!with_downloads) {
    return fail("cannot decide the page's downloads: the engine is too old");
  }
  // The handler holds only a weak pointer, so the subscription does not keep the window alive.
  const std::weak_ptr<WebView2Window> weak = weak_from_this();
  auto added = subscribe(
      with_downloads, &ICoreWebView2_4::add_DownloadStarting,
      &ICoreWebView2_4::remove_DownloadStarting,
      callback<ICoreWebView2DownloadStartingEventHandler>(
          [weak](ICoreWebView2* /*sender*/, ICoreWebView2DownloadStartingEventArgs* args) {
            const auto self = weak.lock();
            if (args == nullptr) {
              return S_OK;
            }
            // A download that arrives after the window is gone is still cancelled and marked
            // handled, so nothing is written and the engine shows nothing.
            if (!self || self->destroyed_) {
              args->put_Cancel(TRUE);
              args->put_Handled(TRUE);
              return S_OK;
            }
            self->download_starting(*args);
            return S_OK;
          }),
      "cannot decide the page's downloads");
  if (!added) {
    return fail(added.error());
  }
  registrations_.push_back(std::move(*added));
  return {};
}

void WebView2Window::download_starting(ICoreWebView2DownloadStartingEventArgs& args) {
  // The engine's own download interface never shows; what is not admitted is cancelled
  // before it writes anything.
  args.put_Handled(TRUE);
  const auto refuse = [&args] { args.put_Cancel(TRUE); };
  ComPtr<ICoreWebView2DownloadOperation> operation;
  downloads::Downloads* downloads = context_->host->downloads();
  // Without the application's downloads or the engine's operation there is nothing to judge the
  // download by, so it is refused.
  if (downloads == nullptr || FAILED(args.get_DownloadOperation(operation.put())) || !operation) {
    refuse();
    return;
  }
  const auto uri =
      read_string(*operation.get(), &ICoreWebView2DownloadOperation::get_Uri, "the download");
  if (!uri) {
    refuse();
    return;
  }
  // A top-level navigation that became this download ends without a document.
  for (auto& [id, navigation] : navigations_) {
    if (navigation.uri == *uri) {
      navigation.downloaded = true;
    }
  }
  // The facts recorded when the top document or an iframe started navigating to this address are
  // taken out here, together with the origin of the window's current address.
  auto source = download_facts_.take(*uri, downloads::origin_of(url()));
  // The window's sandbox applies only when the download came from the top document.
  source.sandboxed = source.top_document && document_sandboxed_;
  if (!downloads->admit(source)) {
    refuse();
    return;
  }
  INT64 total = 0;
  // The result is not checked: on failure total stays 0, and size_of turns that into no known
  // size.
  operation->get_TotalBytesToReceive(&total);
  // The cancel callback holds its own reference to the operation, so the application can cancel
  // later through it.
  const auto started = downloads->start(label_, source, suggested_name(args), size_of(total),
                                        [operation] { operation->Cancel(); });
  if (!started) {
    refuse();
    return;
  }
  // The partial path is set while the starting event is still being handled, so the engine writes
  // there instead of its proposed path.
  args.put_ResultFilePath(started->partial.c_str());
  const std::uint64_t id = started->id;
  const std::weak_ptr<WebView2Window> weak = weak_from_this();
  std::vector<EventRegistration> handlers;
  if (auto added = subscribe(
          operation, &ICoreWebView2DownloadOperation::add_BytesReceivedChanged,
          &ICoreWebView2DownloadOperation::remove_BytesReceivedChanged,
          callback<ICoreWebView2BytesReceivedChangedEventHandler>(
              [downloads, id](ICoreWebView2DownloadOperation* sender, IUnknown* /*args*/) {
                INT64 received = 0;
                INT64 expected = 0;
                if (sender != nullptr && SUCCEEDED(sender->get_BytesReceived(&received))) {
                  sender->get_TotalBytesToReceive(&expected);
                  // A negative count is reported as 0 bytes received.
                  downloads->progress(id, received > 0 ? static_cast<std::uint64_t>(received) : 0,
                                      size_of(expected));
                }
                return S_OK;
              }),
          "cannot follow the download")) {
    handlers.push_back(std::move(*added));
  }
  if (auto added = subscribe(
          operation, &ICoreWebView2DownloadOperation::add_StateChanged,
          &ICoreWebView2DownloadOperation::remove_StateChanged,
          callback<ICoreWebView2StateChangedEventHandler>(
              [downloads, id, weak](ICoreWebView2DownloadOperation* sender, IUnknown* /*args*/) {
                COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
                // Only a final state is acted on; an unreadable state is ignored the same way as
                // one still in progress.
                if (sender == nullptr || FAILED(sender->get_State(&state)) ||
                    state == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) {
                  return S_OK;
                }
                if (state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED) {
                  downloads->finished(id);
                } else {
                  COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason =
                      COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
                  // If the reason cannot be read it stays NONE and falls to the numbered message.
                  sender->get_InterruptReason(&reason);
                  downloads->failed(id, interruption(reason));
                }
                // The handlers go after this event, not from inside it.
                if (const auto self = weak.lock()) {
                  // The posted task locks its own weak pointer again, so it does nothing if the
                  // window is gone by then.
                  self->context_->post([weak, id] {
                    if (const auto later = weak.lock()) {
                      later->download_handlers_.erase(id);
                    }
                  });
                }
                return S_OK;
              }),
          "cannot follow the download")) {
    handlers.push_back(std::move(*added));
  }
  // Stored under the application's id even when neither subscription succeeded; the state handler
  // erases this entry once the download ends.
  download_handlers_[id] = std::move(handlers);
}

}  // namespace qel::runtime::webview2
