/*
 * Parses one RFC 3339 date-time strictly, left to right, with a small cursor class that reads
 * fixed-width digit runs and single expected characters and names 1-based positions in its errors.
 * Each field is range-checked as soon as it is read, so the message reports the first fault. The
 * calendar date is checked through std::chrono::year_month_day, and the time, fraction and offset
 * are then combined into a UTC instant counted in nanoseconds.
 */
#include "runtime/updater/date_time.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace qel::runtime::updater {

namespace {

// Cursor over the text that never reads past the end: peek answers '\0' there, and digits and
// expect check at_end before each character.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }
  std::size_t position() const { return pos_; }
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  void advance() { ++pos_; }

  // Reads exactly `count` digits as a number.
  Result<int> digits(int count, std::string_view what) {
    // Takes exactly `count` digits, with no sign and no shorter run: "7-" as a two-digit month
    // fails at the '-'. The counts used here are at most four, so the int cannot overflow.
    int value = 0;
    for (int i = 0; i < count; ++i) {
      if (at_end()) {
        return fail("premature end of input while reading the " + std::string(what));
      }
      const char c = text_[pos_];
      if (c < '0' || c > '9') {
        return fail("expected a digit of the " + std::string(what) + " at position " +
                    std::to_string(pos_ + 1));
      }
      value = value * 10 + (c - '0');
      ++pos_;
    }
    return value;
  }

  Result<> expect(char wanted, std::string_view what) {
    if (at_end()) {
      return fail("premature end of input, expected " + std::string(what));
    }
    if (text_[pos_] != wanted) {
      return fail("expected " + std::string(what) + " at position " + std::to_string(pos_ + 1));
    }
    ++pos_;
    return {};
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Both bounds are inclusive, and the message quotes the value read, e.g. "month out of range: 13".
Result<> in_range(int value, int low, int high, std::string_view what) {
  if (value < low || value > high) {
    return fail(std::string(what) + " out of range: " + std::to_string(value));
  }
  return {};
}

}  // namespace

Result<DateTime> parse_rfc3339(std::string_view text) {
  Reader r(text);
  std::chrono::nanoseconds fraction{0};

  auto year = r.digits(4, "year");
  if (!year) {
    return fail(year.error());
  }
  if (auto ok = r.expect('-', "'-' after the year"); !ok) {
    return fail(ok.error());
  }
  auto month = r.digits(2, "month");
  if (!month) {
    return fail(month.error());
  }
  if (auto ok = in_range(*month, 1, 12, "month"); !ok) {
    return fail(ok.error());
  }
  if (auto ok = r.expect('-', "'-' after the month"); !ok) {
    return fail(ok.error());
  }
  auto day = r.digits(2, "day");
  if (!day) {
    return fail(day.error());
  }
  const std::chrono::year_month_day date{std::chrono::year{*year},
                                         std::chrono::month{static_cast<unsigned>(*month)},
                                         std::chrono::day{static_cast<unsigned>(*day)}};
  // The day's upper bound comes from the calendar: year_month_day::ok() knows month lengths and
  // leap years, so 2023-02-29 fails while 2024-02-29 passes.
  if (*day < 1 || !date.ok()) {
    return fail("day out of range for the month: " + std::to_string(*day));
  }

  // Only 'T', 't' or a space may separate date and time; at the end of input the message says the
  // time is missing instead of naming a position.
  const char separator = r.peek();
  if (separator != 'T' && separator != 't' && separator != ' ') {
    return fail(r.at_end() ? std::string("premature end of input, expected the time")
                           : "expected 'T' between date and time at position " +
                                 std::to_string(r.position() + 1));
  }
  r.advance();

  auto hour = r.digits(2, "hour");
  if (!hour) {
    return fail(hour.error());
  }
  if (auto ok = in_range(*hour, 0, 23, "hour"); !ok) {
    return fail(ok.error());
  }
  if (auto ok = r.expect(':', "':' after the hour"); !ok) {
    return fail(ok.error());
  }
  auto minute = r.digits(2, "minute");
  if (!minute) {
    return fail(minute.error());
  }
  if (auto ok = in_range(*minute, 0, 59, "minute"); !ok) {
    return fail(ok.error());
  }
  if (auto ok = r.expect(':', "':' after the minute"); !ok) {
    return fail(ok.error());
  }
  auto second = r.digits(2, "second");
  if (!second) {
    return fail(second.error());
  }
  // Second 60 is accepted and later added as 60 seconds, so 23:59:60Z lands on 00:00:00Z of the
  // next day.
  if (auto ok = in_range(*second, 0, 60, "second"); !ok) {
    return fail(ok.error());
  }

  // Any number of fraction digits is read, but only the first nine are kept and the rest are
  // dropped, not rounded; fewer are scaled up, e.g. ".5" gives 500000000 ns and ".123456789123"
  // gives 123456789 ns.
  if (r.peek() == '.') {
    r.advance();
    int count = 0;
    std::int64_t nanos = 0;
    while (!r.at_end() && r.peek() >= '0' && r.peek() <= '9') {
      if (count < 9) {
        nanos = nanos * 10 + (r.peek() - '0');
      }
      ++count;
      r.advance();
    }
    // A '.' must be followed by at least one digit.
    if (count == 0) {
      return fail("expected a digit of the second's fraction at position " +
                  std::to_string(r.position() + 1));
    }
    for (int i = count; i < 9; ++i) {
      nanos *= 10;
    }
    fraction = std::chrono::nanoseconds{nanos};
  }

  // Offsets need two-digit hours 0 to 23, a colon and minutes 0 to 59: "+05:30" gives 330 minutes
  // and "-05:30" gives -330; 'Z' or 'z' leaves the offset at 0.
  std::chrono::minutes offset{0};
  const char zone = r.peek();
  if (zone == 'Z' || zone == 'z') {
    r.advance();
  } else if (zone == '+' || zone == '-') {
    r.advance();
    auto off_hour = r.digits(2, "offset hour");
    if (!off_hour) {
      return fail(off_hour.error());
    }
    if (auto ok = in_range(*off_hour, 0, 23, "offset hour"); !ok) {
      return fail(ok.error());
    }
    if (auto ok = r.expect(':', "':' in the offset"); !ok) {
      return fail(ok.error());
    }
    auto off_minute = r.digits(2, "offset minute");
    if (!off_minute) {
      return fail(off_minute.error());
    }
    if (auto ok = in_range(*off_minute, 0, 59, "offset minute"); !ok) {
      return fail(ok.error());
    }
    offset = std::chrono::minutes{*off_hour * 60 + *off_minute};
    if (zone == '-') {
      offset = -offset;
    }
  } else {
    return fail(r.at_end() ? std::string("premature end of input, expected a time zone offset")
                           : "expected 'Z' or a time zone offset at position " +
                                 std::to_string(r.position() + 1));
  }
  if (!r.at_end()) {
    return fail("trailing input at position " + std::to_string(r.position() + 1));
  }

  // local is the wall-clock time in the text's zone; subtracting the offset gives UTC, e.g.
  // 12:00+02:00 becomes 10:00Z.
  const auto local = std::chrono::sys_days{date} + std::chrono::hours{*hour} +
                     std::chrono::minutes{*minute} + std::chrono::seconds{*second};
  // The instant is kept in nanoseconds since 1970 (64 bits: about 292 years either way);
  // a date beyond that is refused rather than wrapped.
  const auto instant = local - offset;
  // One second below the largest whole number of seconds that nanoseconds can hold, so adding the
  // fraction after this check, always under one second, cannot overflow.
  constexpr auto kLimit =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::nanoseconds::max()) -
      std::chrono::seconds{1};
  if (instant.time_since_epoch() > kLimit || instant.time_since_epoch() < -kLimit) {
    return fail("date-time out of range: " + std::string(text));
  }
  // The offset is returned beside the instant so the zone the text was written in is not lost.
  return DateTime{instant + fraction, offset};
}

}  // namespace qel::runtime::updater
