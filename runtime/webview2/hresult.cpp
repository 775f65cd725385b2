/*
 * Turns an HRESULT into the runtime's error text and an error result: the system's message for the
 * code (or the word "error" when the system has none), then the code in hex.
 */
#include "runtime/webview2/hresult.hpp"

#include <cstdio>

#include "runtime/windows/text.hpp"

namespace qel::runtime::webview2 {

std::string hresult_text(std::string_view what, HRESULT code) {
  const auto number = static_cast<DWORD>(code);
  std::string message = windows::system_message(number);
  if (message.empty()) {
    message = "error";
  }
  char hex[16];
  // Always eight uppercase hex digits, so that E_FAIL reads 0x80004005.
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
