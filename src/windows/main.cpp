// qel Desktop's entry on Windows: the whole program in one process on the WebView2 engine. A
// later launch is handed over by the single-instance guard, the first component to start.
#include "runtime/webview2/backend.hpp"
#include "runtime/windows/message_box.hpp"
#include "src/lib/startup.hpp"

int main() {
  auto services = qel::app::system_services();
  // A GUI program has no console: a message that ends it is shown in a box as well.
  services.tell_user = [](const std::string& message) {
    qel::runtime::windows::show_error_box("qel", message);
  };
  return qel::app::run(qel::runtime::webview2::make_backend(), std::move(services));
}
