/*
 * Converts Windows paths to UTF-8 by way of their raw UTF-16 code units. file_name_text gives no
 * value when the last component does not convert. display_text always returns text for the whole
 * path.
 */
#include "runtime/os/path_text.hpp"

namespace qel::runtime {
namespace {

// Windows names are UTF-16 code units, unpaired surrogates included.
std::u16string units_of(const std::filesystem::path& path) {
  const std::wstring& native = path.native();
  std::u16string units;
  units.reserve(native.size());
  for (const wchar_t unit : native) {
    units.push_back(static_cast<char16_t>(unit));
  }
  return units;
}

}  // namespace

std::optional<std::string> file_name_text(const std::filesystem::path& path) {
  return utf8_of_utf16(units_of(path.filename()));
}

std::string display_text(const std::filesystem::path& path) {
  return utf8_of_utf16_replacing(units_of(path));
}

}  // namespace qel::runtime
