// Update endpoint templates and their placeholders.
#pragma once

#include <string>
#include <string_view>

namespace qel::runtime::updater {

struct PlaceholderValues {
  std::string_view current_version;  // {{current_version}}
  std::string_view target;           // {{target}}
  std::string_view arch;             // {{arch}}
  std::string_view bundle_type;      // {{bundle_type}}
};

// Replaces each placeholder, written literally ("{{target}}") or percent-encoded
// ("%7B%7Btarget%7D%7D", hex digits in either case), by its value. Other text is kept.
std::string fill_placeholders(std::string_view url_template, const PlaceholderValues& values);

}  // namespace qel::runtime::updater
