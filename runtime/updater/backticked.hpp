// A name or value as the updater's error texts quote it: `text`.
#pragma once

#include <string>
#include <string_view>

namespace qel::runtime::updater {

inline std::string backticked(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '`';
  out += text;
  out += '`';
  return out;
}

}  // namespace qel::runtime::updater
