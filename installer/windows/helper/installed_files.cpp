/*
 * Reads an installation's list of files and deletes what it names from the installation folder.
 * read_lines decodes a little-endian UTF-16 file that starts with a byte-order mark, splitting on
 * LF and dropping CR. listed_names keeps only the lines that is_listed_name accepts.
 * remove_installed_files deletes each of those files, then removes the parent folders it leaves
 * empty.
 */
#include "installer/windows/helper/installed_files.hpp"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "runtime/windows/text.hpp"

namespace qel::setup {
namespace {

using runtime::fail;
using runtime::Result;

// The lines of a UTF-16LE text with a byte-order mark; nothing when it cannot be read.
std::vector<std::wstring> read_lines(const std::wstring& file) {
  std::ifstream in(std::filesystem::path(file), std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // A file that cannot be opened reads as zero bytes and also ends here, so a missing list gives
  // no names.
  if (bytes.size() < 2 || bytes[0] != '\xff' || bytes[1] != '\xfe') {
    return {};
  }
  std::vector<std::wstring> lines(1);
  // A trailing odd byte is ignored. A final line feed leaves an empty last line, which
  // is_listed_name rejects.
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
    const auto unit = static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) |
                                           (static_cast<unsigned char>(bytes[i + 1]) << 8U));
    if (unit == L'\n') {
      lines.emplace_back();
    } else if (unit != L'\r') {
      lines.back().push_back(unit);
    }
  }
  return lines;
}

}  // namespace

bool is_listed_name(std::wstring_view name) {
  // A leading backslash would make the name root-relative, and a trailing one would leave an empty
  // last part.
  if (name.empty() || name.front() == L'\\' || name.back() == L'\\') {
    return false;
  }
  std::size_t start = 0;
  // Walks the parts between backslashes. For "a\b" the parts are "a", then "b"; start then becomes
  // 4, past the size of 3, and the loop ends. A doubled backslash gives an empty part, which is
  // rejected.
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find(L'\\', start), name.size());
    const std::wstring_view part = name.substr(start, end - start);
    if (part.empty() || part == L"." || part == L".." || part.back() == L'.' ||
        part.back() == L' ') {
      return false;
    }
    for (const wchar_t c : part) {
      // Rejecting the colon also rejects drive letters such as "C:". Rejecting '/' leaves the
      // backslash as the only separator.
      if (c < 0x20 || std::wstring_view(L"<>:\"/|?*").find(c) != std::wstring_view::npos) {
        return false;
      }
    }
    start = end + 1;
  }
  return true;
}

std::vector<std::wstring> listed_names(const std::wstring& list_file) {
  std::vector<std::wstring> names;
  for (auto& name : read_lines(list_file)) {
    if (is_listed_name(name)) {
      names.push_back(std::move(name));
    }
  }
  return names;
}

Result<> remove_installed_files(const std::wstring& folder) {
  std::string failures;
  for (const auto& name : listed_names(folder + L"\\" + std::wstring(kInstalledFilesList))) {
    std::wstring path = folder;
    path.append(L"\\").append(name);
    if (DeleteFileW(path.c_str()) == 0 && GetLastError() != ERROR_FILE_NOT_FOUND &&
        GetLastError() != ERROR_PATH_NOT_FOUND) {
      // Failures are collected and the loop goes on, so one file that cannot be deleted does not
      // keep the others.
      failures += (failures.empty() ? "" : "; ") +
                  runtime::windows::last_error_text(
                      "cannot remove " + runtime::windows::to_utf8(name).value_or("a file"));
      continue;
    }
    // The folders above it, up to the installation folder, go when they are empty.
    for (auto cut = name.find_last_of(L'\\'); cut != std::wstring::npos;
         cut = name.find_last_of(L'\\', cut - 1)) {
      // For "a\b\c.dll" this tries "a\b", then "a". It stops at the first folder that cannot be
      // removed, for example one that is not empty. The cut == 0 check ends the loop before cut -
      // 1 would wrap around.
      if (RemoveDirectoryW((folder + L"\\" + name.substr(0, cut)).c_str()) == 0 || cut == 0) {
        break;
      }
    }
  }
  return failures.empty() ? Result<>{} : fail(failures);
}

}  // namespace qel::setup
