// The Windows opener: the shell's "open" verb on the address, which starts the user's handler
// for its scheme.
#include "runtime/os/opener.hpp"
#include "runtime/windows/shell_execute.hpp"
#include "runtime/windows/text.hpp"

namespace qel::runtime {
namespace {

class ShellOpener final : public Opener {
 public:
  Result<> open_url(std::string_view url) override {
    auto address = windows::to_wide(url);
    if (!address) {
      return fail("the address is not UTF-8");
    }
    return windows::shell_execute(*address, L"", "cannot open " + std::string(url));
  }
};

}  // namespace

std::unique_ptr<Opener> make_system_opener() {
  return std::make_unique<ShellOpener>();
}

}  // namespace qel::runtime
