/*
 * Resolves the XDG base directories for the application. Each public function names one variable
 * and its fallback under HOME, and xdg_dir appends the identifier.
 */
#include <cstdlib>
#include <string>

#include "runtime/os/paths.hpp"

namespace qel::runtime::paths {
namespace {

// An XDG base directory: the variable when it holds an absolute path, else $HOME/<fallback>.
Result<std::filesystem::path> xdg_dir(const char* variable, const char* fallback,
                                      std::string_view identifier) {
  std::filesystem::path base;
  // A relative value is ignored and HOME decides instead; e.g. XDG_CACHE_HOME=cache with
  // HOME=/home/a gives /home/a/.cache/<identifier>.
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') {
    base = value;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    base = std::filesystem::path(home) / fallback;
  } else {
    return fail(std::string("cannot determine the folder of ") + variable +
                ": neither it nor HOME is an absolute path");
  }
  return base / identifier;
}

}  // namespace

Result<std::filesystem::path> roaming_data_dir(std::string_view identifier) {
  return xdg_dir("XDG_DATA_HOME", ".local/share", identifier);
}

Result<std::filesystem::path> local_data_dir(std::string_view identifier) {
  return xdg_dir("XDG_STATE_HOME", ".local/state", identifier);
}

Result<std::filesystem::path> cache_dir(std::string_view identifier) {
  return xdg_dir("XDG_CACHE_HOME", ".cache", identifier);
}

}  // namespace qel::runtime::paths
