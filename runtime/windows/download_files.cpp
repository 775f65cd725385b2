// The Windows form of a download's file operations (runtime/downloads/files.hpp): the known
// Downloads folder, a partial file made with CREATE_NEW, and a move that never replaces.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "runtime/downloads/file_name.hpp"
#include "runtime/downloads/files.hpp"
#include "runtime/os/path_text.hpp"
#include "runtime/windows/text.hpp"

namespace qel::runtime::downloads {
namespace {

constexpr unsigned kMaxNumber = 9999;

Result<std::filesystem::path> in_folder(const std::filesystem::path& folder,
                                        std::string_view name) {
  auto wide = windows::to_wide(name);
  if (!wide) {
    return fail("the download's name is not UTF-8");
  }
  return folder / *wide;
}

// Marks the file as one from the Internet, as browsers do, so that the system asks before it
// runs or opens it with trust (the "Mark of the Web"). A file system without streams keeps
// no mark; the download is kept all the same.
void mark_as_downloaded(const std::filesystem::path& file) {
  const std::wstring stream = file.native() + L":Zone.Identifier";
  HANDLE handle = CreateFileW(stream.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return;
  }
  static constexpr char kZone[] = "[ZoneTransfer]\r\nZoneId=3\r\n";
  DWORD written = 0;
  WriteFile(handle, kZone, sizeof(kZone) - 1, &written, nullptr);
  CloseHandle(handle);
}

}  // namespace

Result<std::filesystem::path> download_folder() {
  wchar_t* folder = nullptr;
  const HRESULT status = SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_CREATE, nullptr, &folder);
  if (FAILED(status)) {
    CoTaskMemFree(folder);
    return fail(
        windows::error_text("cannot find the download folder", static_cast<unsigned long>(status)));
  }
  std::filesystem::path path(folder);
  CoTaskMemFree(folder);
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error || !std::filesystem::is_directory(path, error)) {
    return fail("cannot make the download folder " + display_text(path) + ": " +
                (error ? error.message() : "it is not a folder"));
  }
  return path;
}

Result<std::filesystem::path> reserve_partial(const std::filesystem::path& folder,
                                              std::string_view name) {
  for (unsigned number = 0; number <= kMaxNumber; ++number) {
    auto path = in_folder(folder, numbered_name(name, number) + std::string(kPartialSuffix));
    if (!path) {
      return path;
    }
    HANDLE handle = CreateFileW(path->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      CloseHandle(handle);
      return path;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      return fail(
          windows::error_text("cannot save the download in " + display_text(folder), error));
    }
  }
  return fail("cannot save the download in " + display_text(folder) + ": too many files named " +
              std::string(name));
}

Result<std::filesystem::path> place(const std::filesystem::path& partial,
                                    const std::filesystem::path& folder, std::string_view name) {
  for (unsigned number = 0; number <= kMaxNumber; ++number) {
    auto target = in_folder(folder, numbered_name(name, number));
    if (!target) {
      return target;
    }
    // Without MOVEFILE_REPLACE_EXISTING the move fails on a name that is taken.
    if (MoveFileExW(partial.c_str(), target->c_str(), 0) != FALSE) {
      mark_as_downloaded(*target);
      return target;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      return fail(windows::error_text("cannot save the download", error));
    }
  }
  return fail("cannot save the download: too many files named " + std::string(name));
}

}  // namespace qel::runtime::downloads
