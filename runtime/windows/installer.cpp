// Windows: the installer is written to a folder of its own under the user's temporary folder,
// open to the user alone, and started through the shell with its switches quoted for the
// Windows command line.
#include <windows.h>

#include <sddl.h>

#include <limits>
#include <system_error>

#include "runtime/os/private_files.hpp"
#include "runtime/updater/installer.hpp"
#include "runtime/windows/command_line.hpp"
#include "runtime/windows/handle.hpp"
#include "runtime/windows/identity.hpp"
#include "runtime/windows/process_end.hpp"
#include "runtime/windows/shell_execute.hpp"
#include "runtime/windows/text.hpp"

namespace qel::runtime::updater {
namespace {

using windows::Handle;

// A file name that Windows keeps as it is written: no folders, no reserved characters, and no
// trailing dot or space (which the path parser would strip).
bool plain_file_name(std::wstring_view name) {
  if (name.empty() || name == L"." || name == L".." || name.back() == L'.' || name.back() == L' ') {
    return false;
  }
  for (const wchar_t c : name) {
    if (c < 0x20 || std::wstring_view(L"<>:\"/\\|?*").find(c) != std::wstring_view::npos) {
      return false;
    }
  }
  return true;
}

}  // namespace

Result<std::filesystem::path> create_private_installer_folder() {
  return make_private_temp_folder("qel-update-", "the installer");
}

Result<std::filesystem::path> put_installer_in_place(const std::filesystem::path& partial,
                                                     std::string_view file_name) {
  auto name = windows::to_wide(file_name);
  if (!name || !plain_file_name(*name)) {
    return fail("the installer file name `" + std::string(file_name) + "` is not a plain name");
  }
  const std::filesystem::path final_path = partial.parent_path() / *name;
  if (MoveFileExW(partial.c_str(), final_path.c_str(), MOVEFILE_WRITE_THROUGH) == 0) {
    return fail(windows::last_error_text("could not put the installer in place"));
  }
  return final_path;
}

void discard_private_installer(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::remove_all(file.parent_path(), ignored);
}

Result<> start_installer(const std::filesystem::path& file,
                         const std::vector<std::string>& arguments) {
  auto parameters = windows::join_arguments(arguments);
  if (!parameters) {
    return fail("could not start the installer: " + parameters.error());
  }
  return windows::shell_execute(file.native(), *parameters, "could not start the installer");
}

bool installer_running(std::string_view name) {
  auto wide = windows::to_wide("Local\\" + std::string(name));
  if (!wide) {
    return false;
  }
  const Handle mutex(OpenMutexW(SYNCHRONIZE, FALSE, wide->c_str()));
  return static_cast<bool>(mutex);
}

std::vector<std::string> own_arguments() {
  auto arguments = windows::split_own_command_line();
  if (!arguments || arguments->empty()) {
    return {};
  }
  arguments->erase(arguments->begin());
  return std::move(*arguments);
}

void end_process_for_install() {
  windows::end_process_now(0);
}

}  // namespace qel::runtime::updater
