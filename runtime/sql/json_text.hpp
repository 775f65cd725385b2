// Writes a select's answer as JSON text directly, value by value, with a limit on its size:
// no tree of JSON values is built, so an answer needs little more memory than its text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qel::runtime::sql {

// The largest answer text the service builds: far beyond what a page reads at once, well
// below what the shell can hold several copies of.
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{256} << 20;

class JsonText {
 public:
  explicit JsonText(std::size_t limit = kMaxAnswerBytes) : limit_(limit) {}

  // Each append stops early, and marks the text too long, once it passes the limit.
  void raw(std::string_view text);
  void number(std::int64_t value);
  // A non-finite real, which JSON cannot carry, is written as null.
  void number(double value);
  // A string, invalid UTF-8 replaced by U+FFFD, control characters escaped.
  void string(std::string_view text);
  // An array of numbers 0 to 255.
  void bytes(std::span<const std::uint8_t> bytes);

  bool too_long() const { return too_long_; }
  std::string& text() { return text_; }

 private:
  bool check() {
    too_long_ = too_long_ || text_.size() > limit_;
    return !too_long_;
  }

  std::size_t limit_;
  bool too_long_ = false;
  std::string text_;
};

}  // namespace qel::runtime::sql
