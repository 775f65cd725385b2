// The end of the web process behind a window's view: the view keeps its last picture but
// answers nothing until it loads a page anew, which starts a new web process.
#include <string>
#include <utility>

#include "runtime/gtk/gtk_window.hpp"

namespace qel::runtime::gtk {
namespace {

const char* reason_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "out of memory";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "ended by the shell";
  }
  return "ended";
}

}  // namespace

void GtkWebWindow::on_web_process_terminated(WebKitWebView* /*view*/,
                                             WebKitWebProcessTerminationReason reason,
                                             gpointer self) {
  auto* me = static_cast<GtkWebWindow*>(self);
  // No load the document had begun is still under way. (Its calls are let go when the
  // runtime hears of the end, below.)
  me->allowed_address_.clear();
  me->decided_address_.clear();
  me->unreported_load_ = false;
  // The engine now reports an earlier address as the view's; the runtime asks for the one the
  // user saw.
  me->address_while_gone_ = me->committed_address_;
  // Reported from the event loop, once the engine has told every view of the process: what
  // the runtime does then (load a page anew, close the window) starts a new web process.
  struct Report {
    std::weak_ptr<GtkWebWindow> window;
    std::string reason;
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* report = static_cast<Report*>(data);
        if (auto window = report->window.lock(); window != nullptr && !window->destroyed_) {
          window->host_.window_event(*window,
                                     {WindowEventKind::kRendererGone, std::move(report->reason)});
        }
        return G_SOURCE_REMOVE;
      },
      new Report{me->weak_from_this(), reason_text(reason)},
      [](gpointer data) { delete static_cast<Report*>(data); });
}

}  // namespace qel::runtime::gtk
