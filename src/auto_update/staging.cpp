/*
 * Keeps downloaded installers, each beside its signature file, in a staging folder.
 * stage_installer builds the pair in a working folder and renames it into place;
 * newest_staged_candidate and read_staged then find and load a pair, and remove_stale_staged and
 * remove_staging_leftovers clear out what is no longer wanted. staging_directory supplies the
 * folder that every other call takes. After a stage succeeds, callers remove the other staged
 * names while keeping the new path.
 */
#include "src/auto_update/staging.hpp"

#include <system_error>

#include "runtime/os/path_text.hpp"
#include "runtime/os/paths.hpp"
#include "runtime/os/private_files.hpp"

namespace qel::app {
namespace fs = std::filesystem;
using runtime::updater::Version;

namespace {

// A signature text is a few hundred bytes; anything much larger is not one.
constexpr std::uint64_t kMaxSignatureBytes = std::uint64_t{64} << 10U;

// Fixed names inside the working folder; they become staged names only when they are renamed.
constexpr std::string_view kInstallerWorkingName = "installer";
constexpr std::string_view kSignatureWorkingName = "signature";

// A view of the text's bytes, not a copy; the text must outlive its use.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

runtime::Result<> rename_into_place(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::rename(from, to, error);  // replaces an entry at `to`, a link included, never its target
  if (error) {
    return runtime::fail("cannot rename " + runtime::display_text(from) + " to " +
                         runtime::display_text(to) + ": " + error.message());
  }
  return {};
}

runtime::Result<fs::path> stage_in(const fs::path& directory, const fs::path& working,
                                   std::string_view version, const InstallerWriter& write_installer,
                                   std::string_view signature) {
  // make_private_folder first removes any working folder left behind, so both files are created in
  // an empty folder.
  if (auto made = runtime::make_private_folder(working); !made) {
    return runtime::fail(made.error());
  }
  const fs::path installer_file = working / kInstallerWorkingName;
  const fs::path signature_file = working / kSignatureWorkingName;
  if (auto written = runtime::write_new_file(signature_file, as_bytes(signature)); !written) {
    return runtime::fail(written.error());
  }
  if (auto written = write_installer(installer_file); !written) {
    return runtime::fail(written.error());
  }
  const fs::path target = staged_file_path(directory, version);
  // An earlier installer of this version goes first, so that the new signature never lies
  // beside it; until the last rename the version has no installer at all.
  std::error_code error;
  // Removing a target that is absent is not an error.
  fs::remove(target, error);
  if (error) {
    return runtime::fail("cannot remove " + runtime::display_text(target) + ": " + error.message());
  }
  // The signature is renamed first; if the process stops before the next rename, only a ".minisig"
  // name is left, which staged_version_of never accepts and remove_stale_staged later deletes.
  if (auto moved = rename_into_place(signature_file, staged_signature_path(target)); !moved) {
    return runtime::fail(moved.error());
  }
  if (auto moved = rename_into_place(installer_file, target); !moved) {
    return runtime::fail(moved.error());
  }
  // Makes both renames durable before the path is returned.
  runtime::flush_directory(directory);
  return target;
}

}  // namespace

runtime::Result<fs::path> staging_directory(std::string_view identifier) {
  auto directory = runtime::paths::local_data_dir(identifier);
  if (!directory) {
    return directory;
  }
  std::error_code error;
  fs::create_directories(*directory, error);
  // Also rejects a path that exists but is not a folder.
  if (error || !fs::is_directory(*directory, error)) {
    return runtime::fail("cannot create " + runtime::display_text(*directory) + ": " +
                         (error ? error.message() : std::string("not a folder")));
  }
  return directory;
}

runtime::Result<std::optional<StagedCandidate>> newest_staged_candidate(const fs::path& directory,
                                                                        const Version& floor) {
  std::error_code error;
  fs::directory_iterator entries(directory, error);
  if (error) {
    return runtime::fail("cannot list " + runtime::display_text(directory) + ": " +
                         error.message());
  }
  std::optional<StagedCandidate> newest;
  // An error while advancing ends the scan, and the best candidate found so far is returned.
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) {
      break;
    }
    const auto name = runtime::file_name_text(entries->path());
    if (!name) {
      continue;
    }
    auto version = staged_version_of(*name);
    // Names that are not staged installers, or whose versions are at or below the floor, are
    // skipped; with floor 1.3.0, "pending-update-1.3.0.exe" is skipped.
    if (!version || std::is_lteq(runtime::updater::compare_precedence(*version, floor))) {
      continue;
    }
    // Equal precedence also replaces, so of 1.4.0+a and 1.4.0+b, which differ only in build
    // metadata, the one listed later wins.
    if (!newest || std::is_gteq(runtime::updater::compare_precedence(*version, newest->parsed))) {
      std::string text = version->text();
      newest = StagedCandidate{std::move(*version), std::move(text), entries->path()};
    }
  }
  return newest;
}

void remove_stale_staged(const fs::path& directory, const std::optional<fs::path>& keep) {
  std::error_code error;
  fs::directory_iterator entries(directory, error);
  if (error) {
    return;
  }
  const std::optional<fs::path> keep_signature =
      keep ? std::optional(staged_signature_path(*keep)) : std::nullopt;
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) {
      break;
    }
    const fs::path& path = entries->path();
    const auto name = runtime::file_name_text(path);
    // keep is matched by exact path equality, so it must be given in the same form the listing
    // yields.
    if (!name || !name->starts_with(kStagedPrefix) || path == keep || path == keep_signature) {
      continue;
    }
    std::error_code ignored;
    // symlink_status looks at a link itself, so links are removed rather than their targets, and
    // folders are left alone.
    if (!fs::is_directory(fs::symlink_status(path, ignored))) {
      fs::remove(path, ignored);
    }
  }
}

void remove_staging_leftovers(const fs::path& directory) {
  std::error_code ignored;
  fs::remove_all(directory / kWorkingFolder, ignored);
}

runtime::Result<fs::path> stage_installer(const fs::path& directory, std::string_view version,
                                          const InstallerWriter& write_installer,
                                          std::string_view signature) {
  const fs::path working = directory / kWorkingFolder;
  auto staged = stage_in(directory, working, version, write_installer, signature);
  std::error_code ignored;
  // The working folder is removed after both success and failure; on success its files have
  // already been renamed out.
  fs::remove_all(working, ignored);
  return staged;
}

runtime::Result<fs::path> stage_installer(const fs::path& directory, std::string_view version,
                                          std::span<const std::uint8_t> installer,
                                          std::string_view signature) {
  return stage_installer(
      directory, version,
      [installer](const fs::path& file) { return runtime::write_new_file(file, installer); },
      signature);
}

runtime::Result<StagedInstaller> read_staged(const fs::path& staged_file) {
  // The installer must exist as a regular file before its signature is read; its bytes are not
  // read here.
  if (auto size = runtime::regular_file_size(staged_file); !size) {
    return runtime::fail(size.error());
  }
  auto signature =
      runtime::read_regular_file(staged_signature_path(staged_file), kMaxSignatureBytes);
  if (!signature) {
    return runtime::fail(signature.error());
  }
  return StagedInstaller{staged_file, std::string(signature->begin(), signature->end())};
}

}  // namespace qel::app
