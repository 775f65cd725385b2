#include "runtime/webview2/hresult.hpp"

#include <cstdio>

#include "runtime/windows/text.hpp"

namespace qel::runtime::webview2 {

std::string hresult_text(std::string_view what, HRESULT code) {
  const auto number = static_cast<DWORD>(code);
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, number, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring_view text;
  if (length > 0 && buffer != nullptr) {
    text = std::wstring_view(buffer, length);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                             text.back() == L'.')) {
      text.remove_suffix(1);
    }
  }
  std::string message = windows::to_utf8(text).value_or(std::string());
  LocalFree(buffer);
  if (message.empty()) {
    message = "error";
  }
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(number));
  return std::string(what) + ": " + message + " (" + hex + ")";
}

Result<> check(HRESULT code, std::string_view what) {
  if (SUCCEEDED(code)) {
    return {};
  }
  return fail(hresult_text(what, code));
}

}  // namespace qel::runtime::webview2
