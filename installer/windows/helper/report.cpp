/*
 * Writes the installer's result file: a line with the outcome and the version, then, if given, the
 * reason on one line with CR and LF turned into spaces. The text goes to a ".partial" file beside
 * the target first, and MoveFileExW then replaces the target with it, so the target holds either
 * the old text or the new text whole.
 */
#include "installer/windows/helper/report.hpp"

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "runtime/windows/text.hpp"

namespace qel::setup {

runtime::Result<> write_install_report(const std::wstring& file, std::string_view version,
                                       std::string_view outcome, std::string_view reason) {
  std::string text = std::string(outcome) + " " + std::string(version) + "\n";
  if (!reason.empty()) {
    std::string line(reason);
    std::replace_if(
        line.begin(), line.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    text += line + "\n";
  }
  const std::filesystem::path target(file);
  std::error_code ignored;
  // Creates a missing parent folder. A failure here is ignored; it shows up when the write fails.
  std::filesystem::create_directories(target.parent_path(), ignored);
  const std::wstring working = file + L".partial";
  {
    std::ofstream out(std::filesystem::path(working), std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    // Checked after the flush, so a failed write is caught before the move.
    if (!out) {
      return runtime::fail("cannot write the installer's result to " +
                           runtime::windows::to_utf8(working).value_or("its file"));
    }
  }
  if (MoveFileExW(working.c_str(), file.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
    // The partial file is deleted so that no stray copy is left beside the target.
    DeleteFileW(working.c_str());
    return runtime::fail(
        runtime::windows::last_error_text("cannot put the installer's result in place"));
  }
  return {};
}

}  // namespace qel::setup
