// Answers that an operation has already written as JSON text (a large select, say) travel
// through the bridge as they are instead of as a tree of values: inside the JSON value of a
// reply they are binary data of a subtype of their own, which no other answer uses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qel::runtime::bridge {

inline constexpr std::uint64_t kJsonTextSubtype = 0x4A534F4E;  // "JSON"

// Wraps JSON text, which the caller vouches for, as a reply value.
inline nlohmann::json json_text(const std::string& text) {
  return nlohmann::json::binary(std::vector<std::uint8_t>(text.begin(), text.end()),
                                kJsonTextSubtype);
}

inline bool is_json_text(const nlohmann::json& value) {
  return value.is_binary() && value.get_binary().has_subtype() &&
         value.get_binary().subtype() == kJsonTextSubtype;
}

// The text the page receives for a reply value.
inline std::string answer_text(const nlohmann::json& value) {
  if (is_json_text(value)) {
    const auto& bytes = value.get_binary();
    return std::string(bytes.begin(), bytes.end());
  }
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The value the page sees for a reply value (for native readers of replies).
inline nlohmann::json answer_value(const nlohmann::json& value) {
  return is_json_text(value) ? nlohmann::json::parse(answer_text(value)) : value;
}

}  // namespace qel::runtime::bridge
