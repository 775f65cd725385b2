// libFuzzer target: update manifests as the update service sends them. Checks: a parsed
// manifest's version is a valid version text, and choosing the installer for a platform
// either fails with a text or gives an entry with an address and a signature.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/updater/manifest.hpp"

namespace up = qel::runtime::updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto manifest = up::parse_manifest(input);
  if (!manifest) {
    return 0;
  }
  if (!up::parse_version(manifest->version.text())) {
    std::fprintf(stderr, "a manifest's version does not parse again\n");
    std::abort();
  }
  for (const auto& [target, kind] :
       {std::pair{"linux", "appimage"}, std::pair{"windows", "nsis"}}) {
    const std::vector<std::string> keys = up::platform_keys(target, "x86_64", kind);
    const auto installer = up::select_installer(*manifest, keys);
    if (installer && manifest->platforms &&
        (installer->url.empty() || installer->signature.empty())) {
      std::fprintf(stderr, "a static manifest gave an incomplete installer entry\n");
      std::abort();
    }
  }
  return 0;
}
