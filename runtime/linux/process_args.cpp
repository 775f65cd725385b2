/*
 * Reads the process's own argument list and executable path from /proc/self, reporting a failure
 * when either cannot be read.
 */
#include "runtime/os/process_args.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

namespace qel::runtime {

Result<std::vector<std::string>> process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  if (!in) {
    return fail("cannot read /proc/self/cmdline");
  }
  const std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Every argument ends with a NUL byte, an empty one too.
  std::vector<std::string> arguments;
  std::string::size_type start = 0;
  // Splits on NUL bytes; e.g. "a\0\0b\0" gives "a", "", "b". A last piece without a final NUL is
  // still kept.
  while (start < all.size()) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) {
      end = all.size();
    }
    arguments.emplace_back(all, start, end - start);
    start = end + 1;
  }
  if (arguments.empty()) {
    return fail("the process has no argument list");
  }
  return arguments;
}

Result<std::filesystem::path> executable_path() {
  std::error_code error;
  // The kernel's link to the running executable, independent of what argv[0] says.
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    return fail("cannot determine the running executable: " + error.message());
  }
  return path;
}

}  // namespace qel::runtime
