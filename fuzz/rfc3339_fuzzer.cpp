// libFuzzer target: RFC 3339 date-times (a manifest's pub_date). Checks: a parsed offset is
// within a day, and parsing is deterministic.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "runtime/updater/date_time.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto parsed = qel::runtime::updater::parse_rfc3339(input);
  if (!parsed) {
    return 0;
  }
  const auto again = qel::runtime::updater::parse_rfc3339(input);
  if (std::chrono::abs(parsed->offset) >= std::chrono::hours(24) || !again ||
      again->utc != parsed->utc || again->offset != parsed->offset) {
    std::fprintf(stderr, "inconsistent date-time: \"%.*s\"\n", static_cast<int>(size),
                 reinterpret_cast<const char*>(data));
    std::abort();
  }
  return 0;
}
