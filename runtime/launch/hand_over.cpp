// The hand-over record of the single-instance guard, the same on every platform.
#include "runtime/launch/hand_over.hpp"

#include <cstdint>
#include <cstring>
#include <utility>

namespace qel::runtime {
namespace {

// Writes the value's raw bytes in host byte order, so records only round-trip between processes on
// the same machine.
void put_u32(std::string& out, std::uint32_t value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// With fewer than four bytes left it fails and leaves `in` as it was; otherwise it copies the
// value out and consumes those bytes.
bool get_u32(std::string_view& in, std::uint32_t& value) {
  if (in.size() < sizeof value) {
    return false;
  }
  std::memcpy(&value, in.data(), sizeof value);
  in.remove_prefix(sizeof value);
  return true;
}

}  // namespace

Result<std::string> frame_hand_over(const HandOver& hand_over) {
  const std::string record = encode_hand_over(hand_over);
  // The limit applies to the record alone; the four-byte length prefix comes on top of it.
  if (record.size() > kMaxHandOverBytes) {
    return fail("the argument list is too large to hand over");
  }
  std::string framed;
  framed.reserve(sizeof(std::uint32_t) + record.size());
  // The cast cannot truncate, because the record is at most kMaxHandOverBytes.
  put_u32(framed, static_cast<std::uint32_t>(record.size()));
  framed += record;
  return framed;
}

std::string encode_hand_over(const HandOver& hand_over) {
  std::string out;
  // The count includes the working directory. For example, directory "/tmp" and arguments {"app"}
  // encode as count 2, then length 4 and "/tmp", then length 3 and "app".
  put_u32(out, static_cast<std::uint32_t>(hand_over.arguments.size() + 1));
  put_u32(out, static_cast<std::uint32_t>(hand_over.working_directory.size()));
  out += hand_over.working_directory;
  for (const auto& argument : hand_over.arguments) {
    put_u32(out, static_cast<std::uint32_t>(argument.size()));
    out += argument;
  }
  return out;
}

Result<HandOver> decode_hand_over(std::string_view record) {
  std::uint32_t count = 0;
  // A zero count is refused because the first string must be the working directory.
  if (!get_u32(record, count) || count == 0) {
    return fail("malformed hand-over record");
  }
  std::vector<std::string> strings;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t size = 0;
    // Each length is checked against the bytes left, so a record that claims more than it holds
    // fails instead of reading past its end.
    if (!get_u32(record, size) || record.size() < size) {
      return fail("malformed hand-over record");
    }
    strings.emplace_back(record.substr(0, size));
    record.remove_prefix(size);
  }
  // Bytes after the last counted string make the record malformed.
  if (!record.empty()) {
    return fail("malformed hand-over record");
  }
  HandOver hand_over;
  // strings holds at least one entry here, since count was nonzero.
  hand_over.working_directory = std::move(strings.front());
  hand_over.arguments.assign(std::make_move_iterator(strings.begin() + 1),
                             std::make_move_iterator(strings.end()));
  return hand_over;
}

Result<HandOver> this_launch(std::vector<std::string> arguments) {
  auto directory = working_directory_text();
  if (!directory) {
    return fail(directory.error());
  }
  return HandOver{std::move(*directory), std::move(arguments)};
}

}  // namespace qel::runtime
