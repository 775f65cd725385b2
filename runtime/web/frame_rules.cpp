/*
 * Scheme allow-lists: embed_may_load decides what an embedded frame may navigate to, and
 * engine_loads which schemes the engine loads itself rather than failing the load.
 */
#include "runtime/web/frame_rules.hpp"

namespace qel::runtime {

bool embed_may_load(const url::Url& address) {
  const std::string_view scheme = address.scheme();
  if (scheme == "http" || scheme == "https" || scheme == "data" || scheme == "blob") {
    return true;
  }
  // about: counts only with no query and a path of exactly "blank" or "srcdoc", so "about:blank?x"
  // is refused.
  return scheme == "about" && address.query() == std::nullopt &&
         (address.pathname() == "blank" || address.pathname() == "srcdoc");
}

bool engine_loads(std::string_view scheme, std::string_view asset_scheme) {
  return scheme == "http" || scheme == "https" || scheme == "about" || scheme == "data" ||
         scheme == "blob" || scheme == "file" || scheme == asset_scheme;
}

}  // namespace qel::runtime
