// libFuzzer target: semantic versions. The input is one version, or two separated by a line
// feed. Checks: a parsed version's text is the input (only canonical texts parse) and parses
// again to an equal version; precedence is reflexive and antisymmetric.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "runtime/updater/semver.hpp"

namespace {

using qel::runtime::updater::compare_precedence;
using qel::runtime::updater::parse_version;

[[noreturn]] void fault(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s: \"%.*s\"\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t lf = input.find('\n');
  const std::string_view first = input.substr(0, lf);
  const auto a = parse_version(first);
  if (a) {
    if (a->text() != first) {
      fault("the text of a parsed version differs from the input", first);
    }
    const auto again = parse_version(a->text());
    if (!again || compare_precedence(*a, *again) != std::strong_ordering::equal) {
      fault("a version's text does not parse to an equal version", first);
    }
  }
  if (lf == std::string_view::npos) {
    return 0;
  }
  const std::string_view second = input.substr(lf + 1);
  const auto b = parse_version(second);
  if (a && b) {
    const auto ab = compare_precedence(*a, *b);
    const auto ba = compare_precedence(*b, *a);
    if ((ab < 0) != (ba > 0) || (ab == 0) != (ba == 0)) {
      fault("precedence is not antisymmetric", input);
    }
  }
  return 0;
}
