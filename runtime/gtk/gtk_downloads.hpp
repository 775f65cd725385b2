// The engine's downloads, put to the application's downloads (runtime/downloads/): each one
// the context starts is judged there first and stopped before it writes anything when
// refused; an admitted one is written to the partial file the application gives it, and its
// progress and end are reported back.
#pragma once

#include <functional>
#include <memory>

#include <webkit2/webkit2.h>

#include "runtime/app/backend.hpp"

namespace qel::runtime::gtk {

class GtkWebWindow;

struct DownloadWiring {
  BackendHost* host = nullptr;
  std::function<std::shared_ptr<GtkWebWindow>(WebKitWebView* view)> window_for_view;
};

// Takes every download the context's views start. The wiring must outlive the context.
void connect_downloads(WebKitWebContext* context, DownloadWiring& wiring);

}  // namespace qel::runtime::gtk
