#include "runtime/gtk/gtk_backend.hpp"
#include "src/lib/startup.hpp"

int main() {
  return qel::app::run(qel::runtime::gtk::make_backend());
}
