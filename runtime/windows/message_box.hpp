// A message that ends the program, shown where the user looks: a GUI-subsystem program has no
// console for its standard error.
#pragma once

#include <string_view>

namespace qel::runtime::windows {

// Shows the message in a modal error box titled `title`, on top of other windows, and waits
// until the user closes it.
void show_error_box(std::string_view title, std::string_view message);

}  // namespace qel::runtime::windows
