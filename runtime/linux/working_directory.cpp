// The working directory of a launch's hand-over, with nothing but the C++ library beneath it
// (the launcher hands over before anything else of the program is loaded).
#include <filesystem>
#include <system_error>

#include "runtime/launch/hand_over.hpp"

namespace qel::runtime {

Result<std::string> working_directory_text() {
  std::error_code error;
  return std::filesystem::current_path(error).string();
}

}  // namespace qel::runtime
