/*
 * Keeps three small notes in the staging folder, each a few text lines: the attempted version, the
 * installer's result, and a failed version with its reason and an optional "told" line.
 * record_install_attempt clears an old result before noting a new attempt. At the next launch,
 * settle_install_attempt reads the attempt and result notes against the running version, removes
 * both, and on failure writes the failed-update note. The remaining functions read, mark, forget
 * or compare against that failure note.
 */
#include "src/auto_update/install_attempt.hpp"

#include <chrono>
#include <compare>
#include <system_error>
#include <utility>
#include <vector>

#include "runtime/os/private_files.hpp"

namespace qel::app {
namespace fs = std::filesystem;
using runtime::updater::Version;

namespace {

constexpr std::uint64_t kMaxNoteBytes = 4096;
constexpr std::string_view kToldLine = "told";

// The lines of a small note, without their line breaks; nothing when it cannot be read.
std::vector<std::string> read_lines(const fs::path& file) {
  const auto bytes = runtime::read_regular_file(file, kMaxNoteBytes);
  if (!bytes) {
    return {};
  }
  std::vector<std::string> lines;
  std::string line;
  // Splits on line feeds and drops a closing carriage return, so "1.3.0\r\nreason" gives "1.3.0"
  // and "reason". Empty lines are kept, so each field stays at its position.
  for (const auto byte : *bytes) {
    if (byte == '\n') {
      if (line.ends_with('\r')) {
        line.pop_back();
      }
      lines.push_back(std::move(line));
      line.clear();
    } else {
      line.push_back(static_cast<char>(byte));
    }
  }
  if (!line.empty()) {
    lines.push_back(std::move(line));
  }
  return lines;
}

void write_note(const fs::path& directory, std::string_view name, const std::string& text) {
  const fs::path file = directory / name;
  fs::path partial = file;
  partial += ".partial";
  std::error_code ignored;
  // A partial file left by an earlier interrupted write is cleared first. The write's own result
  // is discarded, so a note that cannot be written goes unreported.
  fs::remove(partial, ignored);
  (void)runtime::write_into_place(
      partial, file, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

void remove_note(const fs::path& directory, std::string_view name) {
  std::error_code ignored;
  fs::remove(directory / name, ignored);
}

std::optional<Version> version_of(std::string_view text) {
  auto version = runtime::updater::parse_version(text);
  return version ? std::optional<Version>(std::move(*version)) : std::nullopt;
}

struct InstallerResult {
  std::string outcome;  // "installing", "installed" or "failed"
  std::string version;
  std::string reason;
};

std::optional<InstallerResult> installer_result(const fs::path& directory) {
  const auto lines = read_lines(directory / kInstallResultFile);
  if (lines.empty()) {
    return std::nullopt;
  }
  // "failed 1.4.0" splits at the first space into outcome "failed" and version "1.4.0"; a first
  // line with no space gives no result at all.
  const auto space = lines[0].find(' ');
  if (space == std::string::npos) {
    return std::nullopt;
  }
  return InstallerResult{lines[0].substr(0, space), lines[0].substr(space + 1),
                         lines.size() > 1 ? lines[1] : std::string()};
}

bool recently_written(const fs::path& file) {
  std::error_code error;
  // If the time cannot be read, the file does not count as recent, so the attempt is not held open
  // as starting.
  const auto written = fs::last_write_time(file, error);
  return !error && fs::file_time_type::clock::now() - written < kInstallerStartGrace;
}

void note_failure(const fs::path& directory, const Version& version, const std::string& reason) {
  // Replaces any earlier failure note; the new one has no told line, so the user hears of it once
  // more.
  write_note(directory, kFailedUpdateFile, version.text() + "\n" + reason + "\n");
}

}  // namespace

void record_install_attempt(const fs::path& directory, std::string_view version) {
  // The old result goes first, so an earlier installer's word is never read as this attempt's.
  remove_note(directory, kInstallResultFile);
  write_note(directory, kInstallAttemptFile, std::string(version) + "\n");
}

void forget_install_attempt(const fs::path& directory) {
  remove_note(directory, kInstallAttemptFile);
}

AttemptOutcome settle_install_attempt(const fs::path& directory, const Version& running,
                                      const std::function<bool()>& installer_running) {
  const auto lines = read_lines(directory / kInstallAttemptFile);
  // A missing, empty or unparsable attempt note means there is nothing to settle; both notes are
  // cleared.
  const auto attempted = lines.empty() ? std::nullopt : version_of(lines[0]);
  if (!attempted) {
    remove_note(directory, kInstallAttemptFile);
    remove_note(directory, kInstallResultFile);
    return AttemptOutcome::kNone;
  }
  auto settle = [&directory] {
    remove_note(directory, kInstallAttemptFile);
    remove_note(directory, kInstallResultFile);
  };
  // Running 1.4.0 after attempting 1.3.0 counts as installed. A failure note for 1.4.0 or below is
  // dropped; a failure note for 1.5.0 stays.
  if (std::is_gteq(runtime::updater::compare_precedence(running, *attempted))) {
    settle();
    if (const auto failed = failed_update(directory);
        failed && std::is_lteq(runtime::updater::compare_precedence(failed->version, running))) {
      forget_failed_update(directory);
    }
    return AttemptOutcome::kInstalled;
  }
  const auto result = installer_result(directory);
  // The result counts only when its version text matches the attempted version's text exactly.
  const bool about_this = result && result->version == attempted->text();
  std::string reason;
  // The installer's own report of failure comes before the running check. A result that names
  // another version, and no result at all, are alike in that a fresh attempt note still counts as
  // in progress. A matching "installing" result with no running installer falls to the last
  // branch.
  if (about_this && result->outcome == "failed") {
    reason = result->reason.empty() ? "the installer of qel " + attempted->text() + " failed"
                                    : result->reason;
  } else if ((installer_running && installer_running()) ||
             (!about_this && recently_written(directory / kInstallAttemptFile))) {
    return AttemptOutcome::kInProgress;
  } else if (about_this && result->outcome == "installed") {
    reason = "qel " + attempted->text() + " was installed, but the earlier version started";
  } else {
    reason = "the installer of qel " + attempted->text() + " ended before it was done";
  }
  // Both notes are removed before the failure is written, so a later launch will not settle this
  // attempt again.
  settle();
  note_failure(directory, *attempted, reason);
  return AttemptOutcome::kFailed;
}

std::optional<FailedUpdate> failed_update(const fs::path& directory) {
  const auto lines = read_lines(directory / kFailedUpdateFile);
  auto version = lines.empty() ? std::nullopt : version_of(lines[0]);
  if (!version) {
    return std::nullopt;
  }
  // Line one is the version, line two the reason, and a third line "told" marks that the user has
  // been told.
  return FailedUpdate{std::move(*version), lines.size() > 1 ? lines[1] : std::string(),
                      lines.size() > 2 && lines[2] == kToldLine};
}

void mark_failed_update_told(const fs::path& directory) {
  if (const auto failed = failed_update(directory); failed && !failed->told) {
    // Rewrites the whole note with the told line appended, keeping the version and reason.
    write_note(
        directory, kFailedUpdateFile,
        failed->version.text() + "\n" + failed->reason + "\n" + std::string(kToldLine) + "\n");
  }
}

void forget_failed_update(const fs::path& directory) {
  remove_note(directory, kFailedUpdateFile);
}

bool held_back_by_failure(const fs::path& directory, std::string_view version) {
  const auto failed = failed_update(directory);
  const auto offered = version_of(version);
  // With a failed 1.3.0, offers of 1.3.0 and 1.2.9 are held back and 1.3.1 is not; an offer that
  // cannot be parsed is never held back.
  return failed && offered &&
         std::is_lteq(runtime::updater::compare_precedence(*offered, failed->version));
}

}  // namespace qel::app
