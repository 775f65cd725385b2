// What a later launch hands the running instance: its working directory and its argument
// list, as one length-prefixed record. Shared by the single-instance guard of every platform
// and by the launcher that hands over before any engine is loaded.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/base/result.hpp"

namespace qel::runtime {

// A later launch's hand-over: the working directory and the argument list, program path first.
struct HandOver {
  std::string working_directory;
  std::vector<std::string> arguments;
  friend bool operator==(const HandOver&, const HandOver&) = default;
};

// The largest hand-over record accepted, in bytes. Linux starts a process with at most
// three quarters of the 8 MiB stack limit's worth of arguments and environment (each string
// also costs a pointer), so every argument list a process can be started with fits, with
// room for a long working directory. Windows command lines are far shorter.
inline constexpr std::size_t kMaxHandOverBytes = std::size_t{8} << 20;

// The hand-over as a record: a 32-bit count of strings, then for each string its 32-bit
// length and its bytes; the working directory first, then the arguments. Lengths are in the
// host's byte order (both ends run on the same machine).
std::string encode_hand_over(const HandOver& hand_over);
Result<HandOver> decode_hand_over(std::string_view record);

// The record as a later launch sends it: its 32-bit length (host byte order), then the
// record; fails when the record is larger than the running instance accepts.
Result<std::string> frame_hand_over(const HandOver& hand_over);

// This launch's hand-over: the working directory and the given argument list.
Result<HandOver> this_launch(std::vector<std::string> arguments);

// The working directory as UTF-8 text (one definition per platform folder; on Linux the
// bytes as they are, empty when it cannot be read).
Result<std::string> working_directory_text();

}  // namespace qel::runtime
