// Background failures are reported as single lines on standard error.
#pragma once

#include <string_view>

namespace qel::runtime {

// Writes the text and a line feed in one call, so lines from several threads never
// interleave. Dropped silently when the process has no standard error.
void write_stderr_line(std::string_view text);

}  // namespace qel::runtime
