// Whether a document's Content-Security-Policy header puts it in a unique, opaque origin: a
// `sandbox` directive whose tokens do not include `allow-same-origin`.
#pragma once

#include <string_view>

namespace qel::runtime {

// One field value of an enforced Content-Security-Policy header (never a Report-Only one): a
// comma-separated list of policies, each a semicolon-separated list of directives. Directive
// names and sandbox tokens compare ASCII case-insensitively; within a policy the first
// directive of a name counts. A document whose headers have several fields is sandboxed into
// an opaque origin when any one of them says so.
bool sandboxes_origin(std::string_view policy_header);

}  // namespace qel::runtime
