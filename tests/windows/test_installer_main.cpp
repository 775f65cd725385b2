// qel-test-installer: stands in for an update installer. It records how it was started, as
// JSON, into the file named by QEL_RECORD_FILE (written aside, then renamed into place):
// "args" (its command line split by CommandLineToArgvW, program name first), "exe" (its own
// path), "temp" (the temporary folder), "folder_dacl" (its folder's access list, SDDL) and
// "temp_dacl" (the temporary folder's, for comparison) and "user" (the user's security
// identifier).
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "runtime/os/process_args.hpp"
#include "runtime/windows/identity.hpp"
#include "runtime/windows/text.hpp"

namespace {

using namespace qel::runtime;

std::string utf8(const std::wstring& text) {
  return windows::to_utf8(text).value_or("(not UTF-16)");
}

std::string folder_dacl(const std::filesystem::path& folder) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return "(unreadable)";
  }
  wchar_t* text = nullptr;
  std::string out = "(unconvertible)";
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr) != 0) {
    out = utf8(text);
    LocalFree(text);
  }
  LocalFree(descriptor);
  return out;
}

}  // namespace

int main() {
  wchar_t target[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableW(L"QEL_RECORD_FILE", target, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    return 2;
  }
  nlohmann::json record;
  auto arguments = process_arguments();
  record["args"] = arguments ? nlohmann::json(*arguments) : nlohmann::json(arguments.error());
  auto exe = executable_path();
  record["exe"] = exe ? utf8(exe->native()) : exe.error();
  record["folder_dacl"] = exe ? folder_dacl(exe->parent_path()) : "";
  wchar_t temp[MAX_PATH + 1] = {};
  const std::wstring temp_folder(temp, GetTempPathW(MAX_PATH + 1, temp));
  record["temp"] = utf8(temp_folder);
  record["temp_dacl"] = folder_dacl(temp_folder);
  auto self = windows::current_identity();
  record["user"] = self ? utf8(self->user_sid) : self.error();

  const std::filesystem::path file(target);
  auto aside = file;
  aside += L".partial";
  {
    std::ofstream out(aside, std::ios::binary | std::ios::trunc);
    out << record.dump();
  }
  std::error_code error;
  std::filesystem::rename(aside, file, error);
  return error ? 3 : 0;
}
