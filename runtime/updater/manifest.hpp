// The update service's answer: a JSON manifest in the dynamic form (one installer) or the
// static form (installers by platform key).
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/base/result.hpp"
#include "runtime/updater/date_time.hpp"
#include "runtime/updater/semver.hpp"

namespace qel::runtime::updater {

struct InstallerEntry {
  std::string url;
  std::string signature;  // base64 of the minisign signature text
};

struct Manifest {
  Version version;  // from `version`, or `name` when `version` is absent
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // the text as sent, known to be RFC 3339
  std::optional<DateTime> published;    // the same, parsed
  // Static form: `platforms`, each entry complete. Absent in the dynamic form.
  std::optional<std::map<std::string, InstallerEntry, std::less<>>> platforms;
  // Dynamic form: `url` and `signature`. Unused in the static form.
  InstallerEntry installer;
};

// The deepest nesting of arrays and objects a manifest may have (a manifest needs 3: the
// static form's platform entries); a deeper one is refused before it is parsed.
inline constexpr std::size_t kMaxManifestDepth = 32;

// Reads a manifest. Other fields are ignored; null counts as absent.
Result<Manifest> parse_manifest(std::string_view body);

// The platform keys looked up in a static manifest, in order: target-arch-kind, target-arch.
std::vector<std::string> platform_keys(std::string_view target, std::string_view arch,
                                       std::string_view installer_kind);

// The installer this platform gets: the dynamic fields, or the first of `keys` present in the
// static `platforms`. Fails with "None of the fallback platforms ..." naming the keys tried.
Result<InstallerEntry> select_installer(const Manifest& manifest,
                                        std::span<const std::string> keys);

}  // namespace qel::runtime::updater
