// A private folder of a name of its own in the temporary folder.
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "runtime/os/private_files.hpp"

namespace qel::runtime {

Result<std::filesystem::path> make_private_temp_folder(std::string_view name_prefix,
                                                       std::string_view what) {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) {
    return fail("no temporary folder for " + std::string(what) + ": " + ec.message());
  }
  // mkdtemp creates the folder with owner-only permissions (0700).
  std::string folder_template = (base / (std::string(name_prefix) + "XXXXXX")).string();
  if (::mkdtemp(folder_template.data()) == nullptr) {
    return fail("could not create a private folder for " + std::string(what) + ": " +
                std::strerror(errno));
  }
  return std::filesystem::path(folder_template);
}

}  // namespace qel::runtime
