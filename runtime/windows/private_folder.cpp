// A private folder of a name of its own in the temporary folder: its access list names the
// user alone, inherited by everything created in it.
#include <windows.h>

#include <sddl.h>

#include <string>

#include "runtime/os/private_files.hpp"
#include "runtime/windows/identity.hpp"
#include "runtime/windows/text.hpp"

namespace qel::runtime {

Result<std::filesystem::path> make_private_temp_folder(std::string_view name_prefix,
                                                       std::string_view what) {
  const std::string for_what = " for " + std::string(what);
  auto prefix = windows::to_wide(name_prefix);
  if (!prefix) {
    return fail(prefix.error());
  }
  auto self = windows::current_identity();
  if (!self) {
    return fail(self.error());
  }
  const std::wstring sddl = L"D:P(A;OICI;FA;;;" + self->user_sid + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                           &descriptor, nullptr) == 0) {
    return fail(
        windows::last_error_text("could not describe the access of a private folder" + for_what));
  }
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};

  wchar_t temp[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  Result<std::filesystem::path> folder = fail("no temporary folder" + for_what);
  if (length > 0 && length <= MAX_PATH) {
    const std::wstring base = std::wstring(temp, length) + *prefix +
                              std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(GetTickCount64()) + L"-";
    // Creation is exclusive: a name that is taken, by whoever, is passed over.
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::wstring candidate = base + std::to_wstring(attempt);
      if (CreateDirectoryW(candidate.c_str(), &attributes) != 0) {
        folder = std::filesystem::path(candidate);
        break;
      }
      if (GetLastError() != ERROR_ALREADY_EXISTS) {
        folder = fail(windows::last_error_text("could not create a private folder" + for_what));
        break;
      }
    }
  }
  LocalFree(descriptor);
  return folder;
}

}  // namespace qel::runtime
