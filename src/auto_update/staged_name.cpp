/*
 * Builds and parses the names of staged installers and their signature files.
 */
#include "src/auto_update/staged_name.hpp"

#include <string>

#include "runtime/url/utf8.hpp"

namespace qel::app {
namespace fs = std::filesystem;

fs::path staged_file_path(const fs::path& directory, std::string_view version) {
  std::string name(kStagedPrefix);
  name.append(version).append(kStagedSuffix);
  // The name's bytes are taken as UTF-8, not as the platform's narrow encoding.
  return directory / fs::path(std::u8string(name.begin(), name.end()));
}

fs::path staged_signature_path(const fs::path& staged_file) {
  fs::path signature = staged_file;
  // Appended to the file name without a separator, giving "pending-update-1.2.0.exe.minisig".
  signature += fs::path(std::u8string(kSignatureSuffix.begin(), kSignatureSuffix.end()));
  return signature;
}

std::optional<runtime::updater::Version> staged_version_of(std::string_view file_name) {
  // The size check keeps the prefix and suffix from overlapping, so the length passed to substr
  // never underflows; "pending-update-.exe" passes it but yields an empty version that fails to
  // parse.
  if (!url::is_valid_utf8(file_name) ||
      file_name.size() < kStagedPrefix.size() + kStagedSuffix.size() ||
      !file_name.starts_with(kStagedPrefix) || !file_name.ends_with(kStagedSuffix)) {
    return std::nullopt;
  }
  auto version = runtime::updater::parse_version(file_name.substr(
      kStagedPrefix.size(), file_name.size() - kStagedPrefix.size() - kStagedSuffix.size()));
  if (!version) {
    return std::nullopt;
  }
  return std::move(*version);
}

}  // namespace qel::app
