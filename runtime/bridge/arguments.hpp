// The arguments of an invocation, from the JSON text the page's script made of them.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qel::runtime::bridge {

// The text with every escaped lone UTF-16 surrogate ("\ud800" not followed by a low
// surrogate's escape, or a low one alone), which JavaScript strings may hold and JSON.stringify
// writes, replaced by the escape of U+FFFD; everything else is left as it is.
std::string replace_lone_surrogates(std::string_view json);

// The arguments object of the text; anything that is not an object counts as none.
nlohmann::json parse_arguments(std::string_view json);

}  // namespace qel::runtime::bridge
