/*
 * Builds the exact trusted comment a release signature must carry, in the fixed order product,
 * version, then "target-arch".
 */
#include "runtime/updater/release_comment.hpp"

namespace qel::runtime::updater {

std::string release_comment(std::string_view product, std::string_view version,
                            const Platform& platform) {
  std::string comment = "qel-release product=";
  comment.append(product).append(" version=").append(version).append(" target=");
  comment.append(platform.target).append("-").append(platform.arch);
  return comment;
}

}  // namespace qel::runtime::updater
