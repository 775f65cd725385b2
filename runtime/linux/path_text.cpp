#include "runtime/os/path_text.hpp"

#include "runtime/url/utf8.hpp"

namespace qel::runtime {

// POSIX names are bytes; as text they must be UTF-8.
std::optional<std::string> file_name_text(const std::filesystem::path& path) {
  std::string name = path.filename().native();
  if (!url::is_valid_utf8(name)) {
    return std::nullopt;
  }
  return name;
}

std::string display_text(const std::filesystem::path& path) {
  return path.native();
}

}  // namespace qel::runtime
