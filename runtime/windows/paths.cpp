// The per-user folders on Windows: the known folders RoamingAppData and LocalAppData, each
// joined with the application identifier.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include "runtime/os/paths.hpp"
#include "runtime/windows/text.hpp"

namespace qel::runtime::paths {
namespace {

Result<std::filesystem::path> known_folder(REFKNOWNFOLDERID id, std::string_view name) {
  wchar_t* folder = nullptr;
  const HRESULT status = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &folder);
  if (FAILED(status)) {
    CoTaskMemFree(folder);
    return fail(windows::error_text("cannot determine the " + std::string(name) + " folder",
                                    static_cast<unsigned long>(status)));
  }
  std::filesystem::path path(folder);
  CoTaskMemFree(folder);
  return path;
}

Result<std::filesystem::path> joined(Result<std::filesystem::path> base,
                                     std::string_view identifier) {
  if (!base) {
    return base;
  }
  auto wide = windows::to_wide(identifier);
  if (!wide) {
    return fail("the application identifier is not UTF-8");
  }
  return *base / *wide;
}

}  // namespace

Result<std::filesystem::path> roaming_data_dir(std::string_view identifier) {
  return joined(known_folder(FOLDERID_RoamingAppData, "roaming application data"), identifier);
}

Result<std::filesystem::path> local_data_dir(std::string_view identifier) {
  return joined(known_folder(FOLDERID_LocalAppData, "local application data"), identifier);
}

// Windows has no cache folder of its own; local (not roaming) application data is where
// disposable per-user files belong.
Result<std::filesystem::path> cache_dir(std::string_view identifier) {
  auto base = local_data_dir(identifier);
  if (!base) {
    return base;
  }
  return *base / L"cache";
}

}  // namespace qel::runtime::paths
