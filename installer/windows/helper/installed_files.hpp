// The list of files an installation put into its folder, so that the next version's installer
// and the uninstaller remove exactly those: installed-files.txt in the folder, UTF-16 with a
// byte-order mark, one path relative to the folder per line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runtime/base/result.hpp"

namespace qel::setup {

inline constexpr std::wstring_view kInstalledFilesList = L"installed-files.txt";

// Whether a listed name stays inside the folder: relative, no drive, no "." or ".." part, no
// empty part, nothing a file name cannot hold.
bool is_listed_name(std::wstring_view name);

// The listed names of a list file that are listed names (others are skipped); nothing when the
// file is missing or not UTF-16 with a byte-order mark.
std::vector<std::wstring> listed_names(const std::wstring& list_file);

// Deletes the listed files (a name that is not a listed name is skipped), then the folders
// they leave empty inside the installation folder. A missing list or file is not an error; a
// file that cannot be deleted is.
runtime::Result<> remove_installed_files(const std::wstring& folder);

}  // namespace qel::setup
