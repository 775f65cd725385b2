// How the engine starts a download in a webview: a link to a file first navigates the window's
// document or an iframe, then the navigation becomes a download (the window's navigation ends
// unsuccessfully and its document stays); a blob or a link with a download name starts one at
// once. DownloadStarting carries the path the engine proposes.
#include "tests/windows/stand_in_engine/args.hpp"
#include "tests/windows/stand_in_engine/download.hpp"
#include "tests/windows/stand_in_engine/engine.hpp"
#include "tests/windows/stand_in_engine/webview.hpp"

namespace qel::stand_in {

json WebView::start_download(const std::wstring& uri, const std::wstring& path, INT64 total,
                             bool top, Frame* frame, bool user) {
  UINT64 navigation = 0;
  if (top) {
    navigation = ++next_navigation_;
    const auto args = make<NavigationStartingArgs>(uri, user, false, navigation);
    navigation_starting_.raise(static_cast<ICoreWebView2*>(this), args.get());
    if (args->cancelled()) {
      navigation_completed_.raise(
          static_cast<ICoreWebView2*>(this),
          make<NavigationCompletedArgs>(false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, 0,
                                        navigation)
              .get());
      return {{"navigation_cancelled", true}};
    }
  } else if (frame != nullptr && frame->navigate(uri, user)) {
    return {{"navigation_cancelled", true}};
  }
  const auto operation = make<DownloadOperation>(uri, path, total);
  const auto args = make<DownloadStartingArgs>(operation);
  download_starting_.raise(static_cast<ICoreWebView2*>(this), args.get());
  json record = {{"cancelled", args->cancelled()},
                 {"handled", args->handled()},
                 {"path", narrow(args->path())}};
  if (top) {
    // The navigation became the download: it ends without a document.
    navigation_completed_.raise(
        static_cast<ICoreWebView2*>(this),
        make<NavigationCompletedArgs>(false, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED, 0,
                                      navigation)
            .get());
  }
  if (args->cancelled()) {
    return record;
  }
  operation->set_path(args->path());
  record["download"] = Engine::get().add_download(operation);
  return record;
}

}  // namespace qel::stand_in
