#include "runtime/stderr_line.hpp"

#include <cstdio>
#include <string>

namespace qel::runtime {

void write_stderr_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  // stderr is unbuffered: one fwrite is one write of the whole line.
  (void)std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace qel::runtime
