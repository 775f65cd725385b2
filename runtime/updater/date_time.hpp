// RFC 3339 date-times (the `pub_date` of an update manifest).
#pragma once

#include <chrono>
#include <string_view>

#include "runtime/base/result.hpp"

namespace qel::runtime::updater {

struct DateTime {
  // The instant in UTC; a leap second (second 60) is read as the following second.
  std::chrono::sys_time<std::chrono::nanoseconds> utc;
  std::chrono::minutes offset{0};  // the local offset the text was written in
};

// Parses "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)". "T" and "Z" may be lower case,
// and a space may stand for "T". Fails with a message naming the first fault.
Result<DateTime> parse_rfc3339(std::string_view text);

}  // namespace qel::runtime::updater
