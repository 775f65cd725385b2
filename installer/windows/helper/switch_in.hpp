// Putting a new version's files into place all at once. The installer writes the new version,
// its uninstaller and its installed-files.txt into the folder's "update.partial" subfolder;
// only when that is complete are the installed version's files moved into "previous" (the
// kept copy of the version before) and the new ones moved into the folder. When a move fails
// (a file held by another program, say) every move made so far is undone, so the folder holds
// either the old version or the new one, never a mix and never neither.
#pragma once

#include <string>
#include <string_view>

#include "runtime/base/result.hpp"

namespace qel::setup {

inline constexpr std::wstring_view kIncomingFolder = L"update.partial";
inline constexpr std::wstring_view kPreviousFolder = L"previous";
inline constexpr std::wstring_view kUninstallerName = L"uninstall.exe";

// Switches `folder` from the installed version to the one in folder\update.partial, keeping
// the installed one's files in folder\previous (an earlier kept copy is set aside as
// previous.old and removed once the switch is done). On success update.partial is gone. On
// failure the folder is as it was before the call, the earlier kept copy included, the new
// files are back in update.partial, and the error names the file that could not be moved.
runtime::Result<> switch_in(const std::wstring& folder);

}  // namespace qel::setup
