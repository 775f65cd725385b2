// The user's display languages, as Windows keeps them for the user.
#pragma once

#include <string>
#include <vector>

namespace qel::runtime::webview2 {

// The user's preferred UI languages as BCP 47 tags ("de-DE"), most preferred first; empty when
// the system gives none.
std::vector<std::string> preferred_languages();

}  // namespace qel::runtime::webview2
