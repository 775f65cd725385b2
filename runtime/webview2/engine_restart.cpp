/*
 * Recreates the shared engine environment after the browser process ended and tells each window
 * that is still open to rebuild. When creation fails, it reports the error and closes those
 * windows instead.
 */
#include "runtime/webview2/engine_restart.hpp"

#include <string>

#include "runtime/base/stderr_line.hpp"
#include "runtime/windows/message_box.hpp"

namespace qel::runtime::webview2 {

void restart_engine(WindowContext& context, const EnvironmentRequest& request,
                    const std::vector<std::weak_ptr<WebView2Window>>& open_windows) {
  write_stderr_line("the WebView2 engine ended; starting it again");
  auto environment = create_environment(request);
  if (!environment) {
    const std::string message = "error while running qel desktop: " + environment.error();
    write_stderr_line(message);
    windows::show_error_box("qel", message);
    for (const auto& weak : open_windows) {
      // Windows already destroyed are skipped. The close result is ignored so that one failure
      // does not stop the others from closing.
      if (const auto window = weak.lock()) {
        (void)window->close();
      }
    }
    return;
  }
  // The windows are told only after the context holds the new environment.
  context.environment = std::move(*environment);
  for (const auto& weak : open_windows) {
    if (const auto window = weak.lock()) {
      window->engine_restarted();
    }
  }
}

}  // namespace qel::runtime::webview2
