/*
 * Tests parse_rfc3339: accepted texts must give the right UTC instant and offset, and refused ones
 * an error whose message starts with the expected text, naming the first fault found.
 */
#include "runtime/updater/date_time.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel::runtime::updater {
namespace {

using std::chrono::sys_days;
using namespace std::chrono_literals;

TEST(Rfc3339Test, ReadsTheInstantAndTheOffset) {
  // A leap day, so the date checks must allow February 29 in 2024.
  const auto base = sys_days{std::chrono::year{2024} / 2 / 29};
  struct Case {
    std::string text;
    std::chrono::sys_time<std::chrono::nanoseconds> utc;
    std::chrono::minutes offset;
  };
  // The offset is subtracted to get UTC: 14:30+02:00 and 07:00-05:30 are both 12:30 UTC, the
  // latter kept as -330 minutes. Lower-case t and z and a space separator are accepted, fraction
  // digits beyond nine are dropped, and second 60 rolls over to the next midnight.
  const std::vector<Case> cases = {
      {"2024-02-29T12:30:00Z", base + 12h + 30min, 0min},
      {"2024-02-29t12:30:00z", base + 12h + 30min, 0min},
      {"2024-02-29 12:30:00Z", base + 12h + 30min, 0min},
      {"2024-02-29T14:30:00+02:00", base + 12h + 30min, 120min},
      {"2024-02-29T07:00:00-05:30", base + 12h + 30min, -330min},
      {"2024-02-29T12:30:00.5Z", base + 12h + 30min + 500ms, 0min},
      {"2024-02-29T12:30:00.123456789123Z", base + 12h + 30min + 123456789ns, 0min},
      {"2024-02-29T23:59:60Z", base + 24h, 0min},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_rfc3339(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed->utc, c.utc) << c.text;
    EXPECT_EQ(parsed->offset, c.offset) << c.text;
  }
}

TEST(Rfc3339Test, NamesTheFirstFault) {
  // Positions count from 1: in 2024/01/01 the slash is the fifth character. Second 61 is refused
  // though 60 is accepted. Signed 64-bit nanoseconds since 1970 reach only about the years 1677 to
  // 2262, so years 4201 and 1000 both fall outside.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "premature end of input"},
      {"2024-13-01T00:00:00Z", "month out of range: 13"},
      {"2023-02-29T00:00:00Z", "day out of range for the month: 29"},
      {"2024-04-31T00:00:00Z", "day out of range for the month: 31"},
      {"2024-01-01T24:00:00Z", "hour out of range: 24"},
      {"2024-01-01T00:60:00Z", "minute out of range: 60"},
      {"2024-01-01T00:00:61Z", "second out of range: 61"},
      {"2024-01-01T00:00:00", "premature end of input, expected a time zone offset"},
      {"2024-01-01T00:00:00+0100", "expected ':' in the offset at position 23"},
      {"2024-01-01T00:00:00+24:00", "offset hour out of range: 24"},
      {"2024-01-01T00:00:00.Z", "expected a digit of the second's fraction at position 21"},
      {"2024-01-01T00:00:00Z ", "trailing input at position 21"},
      // Beyond what 64-bit nanoseconds since 1970 hold (found by fuzzing: it overflowed).
      {"4201-06-01T12:00:00Z", "date-time out of range: 4201-06-01T12:00:00Z"},
      {"1000-01-01T00:00:00Z", "date-time out of range: 1000-01-01T00:00:00Z"},
      {"2024-01-01", "premature end of input, expected the time"},
      {"2024/01/01T00:00:00Z", "expected '-' after the year at position 5"},
      {"24-01-01T00:00:00Z", "expected a digit of the year at position 3"},
      {"2024-01-01X00:00:00Z", "expected 'T' between date and time at position 11"},
  };
  for (const auto& [text, message] : cases) {
    const auto parsed = parse_rfc3339(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_TRUE(parsed.error().starts_with(message)) << text << ": " << parsed.error();
  }
}

}  // namespace
}  // namespace qel::runtime::updater
