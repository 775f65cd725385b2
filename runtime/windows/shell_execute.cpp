#include "runtime/windows/shell_execute.hpp"

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include "runtime/windows/text.hpp"

namespace qel::runtime::windows {

Result<> shell_execute(const std::wstring& file, const std::wstring& parameters,
                       const std::string& what) {
  // The shell may hand the request to COM components; it wants a single-threaded apartment
  // without OLE1 DDE on the calling thread. A thread already in another apartment keeps it.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // NOASYNC: the start is complete when the call returns, even if the process ends next.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = file.c_str();
  info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
  info.nShow = SW_SHOWNORMAL;
  const BOOL started = ShellExecuteExW(&info);
  const DWORD error = GetLastError();
  if (SUCCEEDED(com)) {
    CoUninitialize();
  }
  if (started == 0) {
    return fail(error_text(what, error));
  }
  return {};
}

}  // namespace qel::runtime::windows
