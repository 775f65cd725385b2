// Reading an invocation's arguments by key and type; a missing key or a value of another
// type fails with the bridge's argument error, which names the key and the operation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "runtime/base/geometry.hpp"
#include "runtime/base/result.hpp"
#include "runtime/bridge/bridge.hpp"

namespace qel::runtime::bridge {

// "invalid args `key` for command `operation`: <why>"
std::string argument_error(const Call& call, std::string_view key, std::string_view why);

// The value under the key, or the missing-key error.
Result<const nlohmann::json*> required(const Call& call, std::string_view key);
// The value under the key when present and not null.
const nlohmann::json* optional(const Call& call, std::string_view key);

Result<bool> bool_argument(const Call& call, std::string_view key);
// A whole number from 0 to `max`.
Result<std::uint64_t> count_argument(const Call& call, std::string_view key, std::uint64_t max);
// A resource number.
Result<std::uint32_t> rid_argument(const Call& call, std::string_view key);

// The same, for a value that need not come from the top level of the arguments.
Result<bool> as_bool(const Call& call, std::string_view key, const nlohmann::json& value);
Result<std::string> as_string(const Call& call, std::string_view key, const nlohmann::json& value);
Result<std::uint64_t> as_count(const Call& call, std::string_view key, const nlohmann::json& value,
                               std::uint64_t max);
// {x, y} of finite numbers.
Result<LogicalPosition> as_position(const Call& call, std::string_view key,
                                    const nlohmann::json& value);

}  // namespace qel::runtime::bridge
