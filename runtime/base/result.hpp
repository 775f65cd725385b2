// Errors are values: every fallible operation answers a value or an error text, and a caller
// that drops the answer is told so by the compiler.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace qel::runtime {

template <class T = void>
class [[nodiscard]] Result : public std::expected<T, std::string> {
 public:
  using Expected = std::expected<T, std::string>;
  using Expected::Expected;
  using Expected::operator=;

  Result() = default;
  // NOLINTNEXTLINE(google-explicit-constructor): an expected value is a Result.
  Result(const Expected& other) : Expected(other) {}
  // NOLINTNEXTLINE(google-explicit-constructor)
  Result(Expected&& other) : Expected(std::move(other)) {}
};

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace qel::runtime
