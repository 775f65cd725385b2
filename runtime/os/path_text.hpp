// File names as text without exceptions. Windows names are UTF-16 and may hold unpaired
// surrogates (NTFS allows them); std::filesystem::path::string() throws on such names, so the
// staging code reads names through these functions only. Each platform folder defines
// file_name_text and display_text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qel::runtime {

// The UTF-8 form of UTF-16 code units; nothing when they hold an unpaired surrogate.
std::optional<std::string> utf8_of_utf16(std::u16string_view units);
// The same with each unpaired surrogate replaced by U+FFFD.
std::string utf8_of_utf16_replacing(std::u16string_view units);

// The file name of `path` as UTF-8 text; nothing when it is not valid Unicode (POSIX: not
// valid UTF-8; Windows: an unpaired surrogate).
std::optional<std::string> file_name_text(const std::filesystem::path& path);

// The whole path for messages: invalid parts are replaced by U+FFFD. Never throws.
std::string display_text(const std::filesystem::path& path);

}  // namespace qel::runtime
