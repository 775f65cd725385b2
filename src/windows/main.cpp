// qel Desktop's entry on Windows: the whole program in one process on the WebView2 engine. A
// later launch is handed over by the single-instance guard, the first component to start.
#include "runtime/webview2/backend.hpp"
#include "src/lib/startup.hpp"

int main() {
  return qel::app::run(qel::runtime::webview2::make_backend());
}
