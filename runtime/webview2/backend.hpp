// The Microsoft Edge WebView2 backend (Windows).
#pragma once

#include <memory>

#include "runtime/app/backend.hpp"

namespace qel::runtime::webview2 {

std::unique_ptr<Backend> make_backend();

}  // namespace qel::runtime::webview2
