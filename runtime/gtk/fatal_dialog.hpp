// A message that ends the program, shown in a dialog where the user looks: a program started
// from the desktop has no terminal for its standard error.
#pragma once

#include <string>

namespace qel::runtime::gtk {

// Shows the message in a modal error dialog titled `title` and waits until the user closes it.
// Does nothing when there is no display to show it on.
void show_fatal_dialog(const std::string& title, const std::string& message);

}  // namespace qel::runtime::gtk
