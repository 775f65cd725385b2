// libFuzzer target: names found in the staging folder. The input is read as a POSIX name
// (bytes) and as a Windows name (UTF-16 code units, which may hold unpaired surrogates).
// Checks: a name that gives a staged version is exactly the staged name of that version; a
// Windows name converts to valid UTF-8 or to nothing, never throwing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "runtime/url/utf8.hpp"
#include "runtime/os/path_text.hpp"
#include "src/auto_update/staged_name.hpp"

namespace {

void check_name(std::string_view name) {
  const auto version = qel::app::staged_version_of(name);
  if (!version) {
    return;
  }
  const std::string expected =
      std::string(qel::app::kStagedPrefix) + version->text() + std::string(qel::app::kStagedSuffix);
  if (expected != name ||
      qel::app::staged_file_path("d", version->text()).filename().string() != name) {
    std::fprintf(stderr, "staged name does not round-trip: \"%.*s\"\n",
                 static_cast<int>(name.size()), name.data());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_name(std::string_view(reinterpret_cast<const char*>(data), size));

  std::u16string units(size / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8U));
  }
  const auto text = qel::runtime::utf8_of_utf16(units);
  if (text) {
    if (!qel::url::is_valid_utf8(*text)) {
      std::fprintf(stderr, "UTF-16 gave invalid UTF-8\n");
      std::abort();
    }
    check_name(*text);
  }
  return 0;
}
