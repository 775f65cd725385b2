// The running instance's reading of one framed hand-over as its bytes arrive: a 32-bit length
// in the host's byte order, then that many bytes of record (hand_over.hpp). A listener keeps
// one reader per peer, so that a peer that sends slowly holds up no other.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/base/result.hpp"
#include "runtime/launch/hand_over.hpp"

namespace qel::runtime {

class HandOverReader {
 public:
  enum class State { kReading, kComplete, kRefused };

  // Takes the next bytes the peer sent. A length above kMaxHandOverBytes, or bytes after a
  // complete record, refuse the peer.
  State feed(std::string_view bytes);
  State state() const { return state_; }
  // How many bytes the reader still waits for (the length first, then the record).
  std::size_t wanted() const;
  // The record, once complete; an error when it does not decode.
  Result<HandOver> record() const;

 private:
  State state_ = State::kReading;
  std::string length_bytes_;
  std::optional<std::uint32_t> length_;
  std::string record_;
};

}  // namespace qel::runtime
