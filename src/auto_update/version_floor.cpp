/*
 * Keeps a floor under versions: version_floor parses the running version, reads the recorded one
 * and answers the higher. When the running one is higher, or nothing readable is recorded, it is
 * written to a working file that is renamed over the record, so a reader sees the old text or the
 * new, never half of one.
 */
#include "src/auto_update/version_floor.hpp"

#include <optional>
#include <string>
#include <system_error>

#include "runtime/os/private_files.hpp"

namespace qel::app {
namespace fs = std::filesystem;
using runtime::updater::Version;

namespace {

constexpr std::uint64_t kMaxRecordBytes = 1024;
constexpr std::string_view kWorkingSuffix = ".partial";

std::optional<Version> recorded_version(const fs::path& file) {
  const auto bytes = runtime::read_regular_file(file, kMaxRecordBytes);
  if (!bytes) {
    return std::nullopt;
  }
  std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // record ends the text with a newline, so trailing line endings of either kind are stripped
  // before parsing.
  while (text.ends_with('\n') || text.ends_with('\r')) {
    text.remove_suffix(1);
  }
  auto version = runtime::updater::parse_version(text);
  if (!version) {
    return std::nullopt;
  }
  return std::move(*version);
}

void record(const fs::path& directory, const Version& version) {
  const fs::path file = directory / kHighestVersionFile;
  fs::path working = file;
  working += std::string(kWorkingSuffix);
  const std::string text = version.text() + "\n";
  std::error_code ignored;
  fs::remove(working, ignored);
  if (!runtime::write_new_file(working,
                               {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()})) {
    fs::remove(working, ignored);
    return;
  }
  // This call resets `ignored`, so the check below sees only the rename's outcome, not the earlier
  // removal's.
  fs::rename(working, file, ignored);
  if (ignored) {
    fs::remove(working, ignored);
    return;
  }
  runtime::flush_directory(directory);
}

}  // namespace

runtime::Result<Version> version_floor(const fs::path& directory, std::string_view running) {
  auto current = runtime::updater::parse_version(running);
  if (!current) {
    return runtime::fail(current.error());
  }
  const fs::path file = directory / kHighestVersionFile;
  const auto recorded = recorded_version(file);
  // Equal versions keep the record and write nothing; recorded 2.1.0 with running 2.0.5 answers
  // 2.1.0, while running 2.2.0 records and answers 2.2.0.
  if (recorded && std::is_gteq(runtime::updater::compare_precedence(*recorded, *current))) {
    return *recorded;
  }
  record(directory, *current);
  return std::move(*current);
}

}  // namespace qel::app
