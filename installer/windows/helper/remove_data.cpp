/*
 * Deletes whole folder trees, trying again while files in them are still held. remove_data_folders
 * calls remove_what_can_go on each pending folder every 500 ms until none is left or the deadline
 * passes. It then fails with the leftovers that what_is_left lists.
 */
#include "installer/windows/helper/remove_data.hpp"

#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "runtime/windows/text.hpp"

namespace qel::setup {
namespace {

namespace fs = std::filesystem;

// Removes what it can of `folder`; answers whether anything is left.
bool remove_what_can_go(const fs::path& folder) {
  std::error_code error;
  // remove_all reports no error for a path that does not exist, so a folder that is already gone
  // counts as removed.
  fs::remove_all(folder, error);
  if (!error) {
    return false;
  }
  // remove_all stops at the first failure: go on with the rest, deepest first.
  std::vector<fs::path> entries;
  // Iteration stops at the first error; the entries gathered up to then are still removed.
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    entries.push_back(it->path());
  }
  // The iterator lists a folder before its contents, so reverse order removes each folder's
  // contents before the folder itself.
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    fs::remove(*entry, error);
  }
  fs::remove(folder, error);
  std::error_code checked;
  // An existence check that fails for any reason other than not-found counts as something left, so
  // the folder is tried again.
  return fs::exists(folder, checked) ||
         (checked && checked != std::errc::no_such_file_or_directory);
}

// The files, and folders holding no file, left of `folder`.
std::string what_is_left(const fs::path& folder) {
  std::string left;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    std::error_code ignored;
    // A folder is listed only when it is empty, because a folder with files is shown by the files
    // under it.
    if (!it->is_directory(ignored) || fs::is_empty(it->path(), ignored)) {
      left += runtime::windows::to_utf8(it->path().wstring()).value_or("a file") + "\n";
    }
  }
  if (left.empty()) {
    // When nothing inside can be listed, the folder itself is named.
    left = runtime::windows::to_utf8(folder.wstring()).value_or("a folder") + "\n";
  }
  return left;
}

}  // namespace

runtime::Result<> remove_data_folders(const std::vector<std::wstring>& folders,
                                      std::chrono::milliseconds patience) {
  // Every folder is tried at least once, even when patience is zero.
  const auto deadline = std::chrono::steady_clock::now() + patience;
  std::vector<fs::path> pending(folders.begin(), folders.end());
  while (true) {
    std::vector<fs::path> left;
    for (const auto& folder : pending) {
      if (remove_what_can_go(folder)) {
        left.push_back(folder);
      }
    }
    if (left.empty()) {
      return {};
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      std::string report;
      for (const auto& folder : left) {
        report += what_is_left(folder);
      }
      // Drops the final newline. report is never empty here, because what_is_left always returns
      // at least one line.
      report.pop_back();
      return runtime::fail(report);
    }
    pending = std::move(left);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

}  // namespace qel::setup
