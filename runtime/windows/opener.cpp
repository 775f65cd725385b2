// The Windows opener: the shell's "open" verb on the address, which starts the user's handler
// for its scheme.
#include <windows.h>

#include <shlobj.h>

#include "runtime/os/opener.hpp"
#include "runtime/os/path_text.hpp"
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

  // Opens the folder in Explorer with the file selected.
  Result<> show_file(const std::filesystem::path& file) override {
    PIDLIST_ABSOLUTE item = ILCreateFromPathW(file.c_str());
    if (item == nullptr) {
      return fail("cannot show " + display_text(file) + ": it is not there");
    }
    const HRESULT status = SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
    ILFree(item);
    if (FAILED(status)) {
      return fail(windows::error_text("cannot show " + display_text(file),
                                      static_cast<unsigned long>(status)));
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<Opener> make_system_opener() {
  return std::make_unique<ShellOpener>();
}

}  // namespace qel::runtime
