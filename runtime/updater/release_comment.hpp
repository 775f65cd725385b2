// What a release signature binds besides the installer's bytes: the minisign trusted comment
// of every installer signature names the product, the version and the target, as
//
//   qel-release product=<application identifier> version=<version> target=<target>-<arch>
//
// for example "qel-release product=app.qel.desktop version=1.4.0 target=linux-x86_64". The
// comment is covered by the signature's global signature, so it cannot be changed without
// the secret key; an installer is accepted only when its comment is exactly the one expected
// for the offered version on this platform. An old release's installer offered under a newer
// version therefore does not verify.
#pragma once

#include <string>
#include <string_view>

#include "runtime/updater/platform.hpp"

namespace qel::runtime::updater {

inline constexpr std::string_view kUnboundSignature =
    "The signature does not name this product, version and target";

// The trusted comment a release signature of `version` for `platform` carries.
std::string release_comment(std::string_view product, std::string_view version,
                            const Platform& platform);

}  // namespace qel::runtime::updater
