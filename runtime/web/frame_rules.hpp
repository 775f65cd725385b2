// What the frames of a page may load, told apart by what the engine knows of them: a window's
// main frame follows the navigation hook; the frames a page embeds follow the fixed rule here.
#pragma once

#include <string_view>

#include "runtime/url/url.hpp"

namespace qel::runtime {

// An embed (a frame inside a page) loads web content and the documents a page makes itself:
// http and https, about:blank and about:srcdoc, data: and blob: addresses. Anything else (the
// shell's asset scheme, file:, the deep-link scheme, mailto:) is refused in an embed, and an
// embed's navigation is never handed to the system.
bool embed_may_load(const url::Url& address);

// Whether the engine loads documents of this scheme itself: the web schemes, about:, data:,
// blob:, file: and the shell's asset scheme. Addresses of any other scheme (mailto:, tel:, the
// deep-link scheme) end in a failed load when a frame is sent to them.
bool engine_loads(std::string_view scheme, std::string_view asset_scheme);

}  // namespace qel::runtime
