// The XDG user folders as `user-dirs.dirs` names them (the file xdg-user-dirs writes).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace qel::runtime::linux_dirs {

// The folder the file's text gives for `key` (such as "XDG_DOWNLOAD_DIR"): a line
// `KEY="$HOME/rest"` or `KEY="/absolute"`, as the file's format allows; the last such line
// counts. Nothing when the key is missing or its value is of another form.
std::optional<std::filesystem::path> user_dir(std::string_view text, std::string_view key,
                                              const std::filesystem::path& home);

}  // namespace qel::runtime::linux_dirs
