#include "runtime/base/stderr_line.hpp"

#include <cstdio>
#include <string>

namespace qel::runtime {

void write_stderr_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  // One fwrite is one write of the whole line. The flush is for C runtimes that buffer
  // stderr when it is a file (a Windows GUI program's, redirected): the line is readable at
  // once, and not lost when the process is ended.
  (void)std::fwrite(line.data(), 1, line.size(), stderr);
  (void)std::fflush(stderr);
}

}  // namespace qel::runtime
