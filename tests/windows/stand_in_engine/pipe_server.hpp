// The control channel for a test outside the process: one command line in, one reply line
// out, per connection to the named pipe.
#pragma once

#include <string>

namespace qel::stand_in {

// Starts serving the pipe (\\.\pipe\<name>) on a thread of its own; once per process.
void serve_pipe(const std::wstring& name);

}  // namespace qel::stand_in
