/*
 * Reads typed values out of an invocation's JSON arguments, turning every failure into the
 * bridge's argument error, which names both the key and the operation. The `*_argument` functions
 * first look the key up with `required` and then pass the value to the matching `as_*` check, so a
 * missing key and a wrongly typed value give different messages. The `as_*` checks can also be
 * used on their own for values nested below the top level.
 */
#include "runtime/bridge/argument_reader.hpp"

#include <cmath>
#include <limits>

namespace qel::runtime::bridge {
namespace {

// The type name comes from the JSON library, giving for example "invalid type: string, expected a
// boolean".
std::string wrong_type(const nlohmann::json& value, std::string_view expected) {
  return "invalid type: " + std::string(value.type_name()) + ", expected " + std::string(expected);
}

}  // namespace

std::string argument_error(const Call& call, std::string_view key, std::string_view why) {
  return "invalid args `" + std::string(key) + "` for command `" + call.operation +
         "`: " + std::string(why);
}

Result<const nlohmann::json*> required(const Call& call, std::string_view key) {
  const std::string name(key);
  // Arguments that are not an object count as lacking every key. The presence check must come
  // before the index at the end, because indexing a const JSON object with an absent key is not
  // allowed by the library.
  if (!call.args.is_object() || !call.args.contains(name)) {
    return fail(
        argument_error(call, key, "command " + call.operation + " missing required key " + name));
  }
  return &call.args[name];
}

const nlohmann::json* optional(const Call& call, std::string_view key) {
  if (!call.args.is_object()) {
    return nullptr;
  }
  const auto it = call.args.find(std::string(key));
  // An explicit null counts as absent, so `{"k": null}` and `{}` both give nullptr.
  return it == call.args.end() || it->is_null() ? nullptr : &*it;
}

Result<bool> as_bool(const Call& call, std::string_view key, const nlohmann::json& value) {
  if (!value.is_boolean()) {
    return fail(argument_error(call, key, wrong_type(value, "a boolean")));
  }
  return value.get<bool>();
}

Result<std::string> as_string(const Call& call, std::string_view key, const nlohmann::json& value) {
  if (!value.is_string()) {
    return fail(argument_error(call, key, wrong_type(value, "a string")));
  }
  return value.get<std::string>();
}

Result<std::uint64_t> as_count(const Call& call, std::string_view key, const nlohmann::json& value,
                               std::uint64_t max) {
  // The parser stores non-negative whole numbers as unsigned and negative ones as signed, so both
  // branches are needed. For example, -1 passes the integer test but fails `>= 0`, so it falls
  // through to the range error. 2.5 also gets the range error, and "3" gets the type error.
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= max) {
    return value.get<std::uint64_t>();
  }
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0 &&
      static_cast<std::uint64_t>(value.get<std::int64_t>()) <= max) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  if (value.is_number()) {
    return fail(
        argument_error(call, key, "expected a whole number from 0 to " + std::to_string(max)));
  }
  return fail(argument_error(call, key, wrong_type(value, "a number")));
}

Result<LogicalPosition> as_position(const Call& call, std::string_view key,
                                    const nlohmann::json& value) {
  if (!value.is_object() || !value.contains("x") || !value.contains("y") ||
      !value["x"].is_number() || !value["y"].is_number()) {
    return fail(argument_error(call, key, "expected an object {x, y} of numbers"));
  }
  const double x = value["x"].get<double>();
  const double y = value["y"].get<double>();
  if (!std::isfinite(x) || !std::isfinite(y)) {
    return fail(argument_error(call, key, "expected finite numbers"));
  }
  return LogicalPosition{x, y};
}

Result<bool> bool_argument(const Call& call, std::string_view key) {
  auto value = required(call, key);
  return value ? as_bool(call, key, **value) : fail(value.error());
}

Result<std::uint64_t> count_argument(const Call& call, std::string_view key, std::uint64_t max) {
  auto value = required(call, key);
  return value ? as_count(call, key, **value, max) : fail(value.error());
}

// The bound keeps resource numbers within 32 bits, so 4294967296 fails with the range message and
// the cast below cannot truncate.
Result<std::uint32_t> rid_argument(const Call& call, std::string_view key) {
  auto value = count_argument(call, key, std::numeric_limits<std::uint32_t>::max());
  if (!value) {
    return fail(value.error());
  }
  return static_cast<std::uint32_t>(*value);
}

}  // namespace qel::runtime::bridge
