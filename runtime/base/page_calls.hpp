// Texts every way a page's call can end without an answer shares, whichever part of the shell
// ends it.
#pragma once

namespace qel::runtime {

// The document that made the call was replaced, or its window closed, before it was answered.
inline constexpr const char* kDocumentGone = "the document that made the call went away";

}  // namespace qel::runtime
