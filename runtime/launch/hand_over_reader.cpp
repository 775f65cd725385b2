/*
 * Reads one framed record incrementally. feed takes whatever slice arrived, and wanted says how
 * much of the current part is still missing. The four length bytes are gathered first, then record
 * bytes until that length is reached. A length over the limit, or any byte after completion, moves
 * the reader to kRefused for good; record decodes only in kComplete.
 */
#include "runtime/launch/hand_over_reader.hpp"

#include <algorithm>
#include <cstring>

namespace qel::runtime {

std::size_t HandOverReader::wanted() const {
  if (state_ != State::kReading) {
    return 0;
  }
  if (!length_) {
    return sizeof(std::uint32_t) - length_bytes_.size();
  }
  return *length_ - record_.size();
}

HandOverReader::State HandOverReader::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    if (state_ != State::kReading) {
      // Bytes arriving once the reader is complete or refused refuse the peer.
      state_ = State::kRefused;
      return state_;
    }
    // take never exceeds what the current part still needs. A slice holding the length and part of
    // the record is therefore split across two passes of the loop.
    const std::size_t take = std::min(wanted(), bytes.size());
    if (!length_) {
      length_bytes_.append(bytes.substr(0, take));
      if (length_bytes_.size() == sizeof(std::uint32_t)) {
        std::uint32_t length = 0;
        std::memcpy(&length, length_bytes_.data(), sizeof length);
        // The length is checked before any record bytes are buffered, so an oversized claim never
        // grows record_.
        if (length > kMaxHandOverBytes) {
          state_ = State::kRefused;
          return state_;
        }
        length_ = length;
      }
    } else {
      record_.append(bytes.substr(0, take));
    }
    bytes.remove_prefix(take);
    // A zero length completes here in the same pass that read it, with no record bytes at all.
    if (length_ && record_.size() == *length_) {
      state_ = State::kComplete;
    }
  }
  if (state_ == State::kReading && length_ && record_.size() == *length_) {
    state_ = State::kComplete;
  }
  return state_;
}

Result<HandOver> HandOverReader::record() const {
  if (state_ != State::kComplete) {
    return fail("the hand-over record is not complete");
  }
  return decode_hand_over(record_);
}

}  // namespace qel::runtime
