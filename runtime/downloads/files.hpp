// The file operations of a download, in the platform's own form (linux/ and windows/): where
// the user's downloads go, a partial file of the download's own, and moving it into place
// without ever replacing a file that is there.
#pragma once

#include <filesystem>
#include <string_view>

#include "runtime/base/result.hpp"

namespace qel::runtime::downloads {

// The suffix of a download's partial file.
inline constexpr std::string_view kPartialSuffix = ".part";

// The user's download folder, created when it is missing (Linux: the XDG download folder, or
// ~/Downloads when none is set or it names the home folder itself; Windows: the known
// Downloads folder).
Result<std::filesystem::path> download_folder();

// Creates a new, empty file in `folder` for the download's data, named after `name` with the
// partial suffix (numbered when that name is taken), and fails rather than open a file that
// is there already.
Result<std::filesystem::path> reserve_partial(const std::filesystem::path& folder,
                                              std::string_view name);

// Moves the complete partial file to `name` in `folder`, or to the first numbered alternative
// that no file has; never replaces a file. Downloaded files get no execute permission.
// Answers the file's path.
Result<std::filesystem::path> place(const std::filesystem::path& partial,
                                    const std::filesystem::path& folder, std::string_view name);

}  // namespace qel::runtime::downloads
