// The plain form of a path that may carry the extended-length prefix "\\?\".
#pragma once

#include <string>
#include <string_view>

namespace qel::runtime::windows {

// Drops the prefix where the path means the same without it: "\\?\C:\dir\file" becomes
// "C:\dir\file" and "\\?\UNC\server\share\file" becomes "\\server\share\file", as long as
// the result is shorter than MAX_PATH and no part of it ends in a dot or a space (which the
// path parser would strip) or holds a forward slash. Any other path is returned unchanged.
std::wstring plain_path(std::wstring_view path);

}  // namespace qel::runtime::windows
