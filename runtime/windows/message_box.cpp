#include "runtime/windows/message_box.hpp"

#include <windows.h>

#include <string>

#include "runtime/windows/text.hpp"

namespace qel::runtime::windows {

void show_error_box(std::string_view title, std::string_view message) {
  // Text that is not UTF-8 is shown with U+FFFD in place of what cannot be read.
  const auto wide = [](std::string_view text) {
    auto converted = to_wide(text);
    return converted ? std::move(*converted) : std::wstring(L"\uFFFD");
  };
  const std::wstring caption = wide(title);
  const std::wstring body = wide(message);
  MessageBoxW(nullptr, body.c_str(), caption.c_str(),
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
}

}  // namespace qel::runtime::windows
