// Errors are values: every fallible operation answers a value or an error text.
#pragma once

#include <expected>
#include <string>

namespace qel::runtime {

template <class T = void>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace qel::runtime
