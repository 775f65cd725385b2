/*
 * Starts the program on the GTK backend with the system services, showing any message that ends it
 * in a fatal dialog.
 */
#include "runtime/gtk/fatal_dialog.hpp"
#include "runtime/gtk/gtk_backend.hpp"
#include "src/lib/startup.hpp"

int main() {
  auto services = qel::app::system_services();
  services.tell_user = [](const std::string& message) {
    qel::runtime::gtk::show_fatal_dialog("qel", message);
  };
  return qel::app::run(qel::runtime::gtk::make_backend(), std::move(services));
}
