/*
 * Shows a fatal error in a modal GTK dialog when a display can be opened and waits until the user
 * closes it. Pending GTK events are then processed so the destroyed dialog leaves the screen
 * before the caller continues.
 */
#include "runtime/gtk/fatal_dialog.hpp"

#include <gtk/gtk.h>

namespace qel::runtime::gtk {

void show_fatal_dialog(const std::string& title, const std::string& message) {
  if (gtk_init_check(nullptr, nullptr) == FALSE) {
    return;  // no display: standard error is all there is
  }
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_CLOSE, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_role(GTK_WINDOW(dialog), "fatal-error");
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  (void)gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending() != FALSE) {
    gtk_main_iteration();
  }
}

}  // namespace qel::runtime::gtk
