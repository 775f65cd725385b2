// What the shell reads from the headers of a response the engine received.
#pragma once

#include "runtime/webview2/sdk.hpp"

namespace qel::runtime::webview2 {

// Whether the response's enforced Content-Security-Policy fields (every field of that name, in
// any letter case; Report-Only ones do not count) sandbox its document into an opaque origin.
// Headers that cannot be read count as sandboxing: the document is not known to be safe.
bool response_sandboxes_origin(ICoreWebView2WebResourceResponseView& response);

}  // namespace qel::runtime::webview2
