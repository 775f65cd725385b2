// The user's language list for pages: this engine hands pages only the first preferred
// language in navigator.languages; pages of the shell see the whole list, as on Windows.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace qel::runtime::gtk {

// Adds a script to every frame's page world that answers navigator.languages with the tags
// given (most preferred first). Nothing is added for an empty list.
void add_languages_script(WebKitUserContentManager* manager, const std::vector<std::string>& tags);

}  // namespace qel::runtime::gtk
