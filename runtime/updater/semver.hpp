// Semantic versions (semver 2.0.0): parsing and precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/base/result.hpp"

namespace qel::runtime::updater {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers after "-"
  std::vector<std::string> build;        // dot-separated identifiers after "+"

  // The canonical text; equal to the parsed text, since parsing accepts only canonical forms.
  std::string text() const;
};

// Parses a version in the exact grammar of semver 2.0.0: no leading "v", no leading zeros in
// numeric identifiers, no empty identifiers. Core numbers must fit in 64 bits.
Result<Version> parse_version(std::string_view text);

// Precedence: core numbers, then pre-release identifiers (a version without pre-release ranks
// higher); build metadata is ignored, so 1.0.0+a and 1.0.0+b are equivalent.
std::strong_ordering compare_precedence(const Version& a, const Version& b);

}  // namespace qel::runtime::updater
