// The name a downloaded file is given in the user's download folder: the name the response
// suggests, made safe to use as one file name on the platform, and numbered as browsers do
// when the folder already holds that name.
#pragma once

#include <string>
#include <string_view>

namespace qel::runtime::downloads {

enum class NameRules { kLinux, kWindows };

// The rules of the platform this program is built for.
#ifdef _WIN32
inline constexpr NameRules kPlatformNameRules = NameRules::kWindows;
#else
inline constexpr NameRules kPlatformNameRules = NameRules::kLinux;
#endif

// The name used when nothing of the suggested one is left.
inline constexpr std::string_view kFallbackName = "download";

// At most this many bytes of UTF-8, which leaves room for a number and the partial-file
// suffix within every file system's limit of a name.
inline constexpr std::size_t kMaxNameBytes = 200;

// One file name, never a path: only the last part of a path is kept; control characters,
// invalid UTF-8 and (on Windows) the characters Windows forbids become "_"; leading dots and
// spaces go, and trailing ones too; a Windows device name (CON, COM1, NUL.txt…) gets a "_" in
// front; a name that is too long is cut, keeping its extension. Never empty.
std::string safe_file_name(std::string_view suggested, NameRules rules = kPlatformNameRules);

// The n-th alternative of a name: "report.pdf", "report (1).pdf", "report (2).pdf"; a
// ".tar.*" archive keeps both extensions together ("data (1).tar.gz").
std::string numbered_name(std::string_view name, unsigned number);

}  // namespace qel::runtime::downloads
