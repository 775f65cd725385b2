/*
 * Converts text between the runtime's UTF-8 and the UTF-16 of the wide Windows API, and turns
 * Windows error codes into readable messages. Each conversion calls the Windows converter twice,
 * first with no output buffer to learn the size and then to fill a string of exactly that size.
 * Both calls use the strict flags, so bad input fails instead of being replaced. error_text wraps
 * system_message, and last_error_text feeds error_text the thread's last error.
 */
#include "runtime/windows/text.hpp"

#include <windows.h>

#include <limits>

namespace qel::runtime::windows {

Result<std::wstring> to_wide(std::string_view utf8) {
  if (utf8.empty()) {
    return std::wstring();
  }
  // The converter takes an int length, so longer input is refused here rather than truncated by
  // the cast.
  if (utf8.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return fail("the text is too long for the Windows API");
  }
  const int size = static_cast<int>(utf8.size());
  // Empty input returned early, so a result of zero or less here can only mean invalid UTF-8 under
  // MB_ERR_INVALID_CHARS.
  const int wide_size =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
  if (wide_size <= 0) {
    return fail("the text is not valid UTF-8");
  }
  // The length is passed explicitly, so the converter writes no terminator and the string needs
  // exactly wide_size characters.
  std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), wide_size);
  return wide;
}

Result<std::string> to_utf8(std::wstring_view wide) {
  if (wide.empty()) {
    return std::string();
  }
  if (wide.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return fail("the text is too long for the Windows API");
  }
  const int size = static_cast<int>(wide.size());
  // As in to_wide, zero after the empty check means an unpaired surrogate under
  // WC_ERR_INVALID_CHARS.
  const int utf8_size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size,
                                            nullptr, 0, nullptr, nullptr);
  if (utf8_size <= 0) {
    return fail("the text is not valid UTF-16");
  }
  std::string utf8(static_cast<std::size_t>(utf8_size), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, utf8.data(), utf8_size,
                      nullptr, nullptr);
  return utf8;
}

std::string system_message(unsigned long code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string message;
  if (length > 0 && buffer != nullptr) {
    std::wstring_view text(buffer, length);
    // Trims the system's line break, spaces and full stop, so "The file was not found.\r\n"
    // becomes "The file was not found".
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                             text.back() == L'.')) {
      text.remove_suffix(1);
    }
    message = to_utf8(text).value_or(std::string());
  }
  LocalFree(buffer);
  return message;
}

// For code 5 this gives "<what>: <message> (5)", with "system error" standing in when the system
// has no text for the code.
std::string error_text(std::string_view what, unsigned long code) {
  std::string message = system_message(code);
  if (message.empty()) {
    message = "system error";
  }
  return std::string(what) + ": " + message + " (" + std::to_string(code) + ")";
}

// GetLastError must be read before any other call can overwrite it, so call this straight after
// the failing call.
std::string last_error_text(std::string_view what) {
  return error_text(what, GetLastError());
}

}  // namespace qel::runtime::windows
