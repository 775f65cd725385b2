// qel-message-box-reader: waits for a message box of any program on this desktop, prints its
// title and text as one JSON line ({"title", "text"}) and answers it with OK, as a user who
// read it would. Ends with status 1 when no message box shows within the seconds given
// (default 60).
//
//   qel-message-box-reader [SECONDS]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "runtime/windows/text.hpp"

namespace {

constexpr wchar_t kDialogClass[] = L"#32770";
// A message box's text is its static control with this id; other dialogs (an installer's own
// window) have none.
constexpr int kMessageTextId = 0xFFFF;

std::wstring text_of(HWND window) {
  const int length = GetWindowTextLengthW(window);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int got = GetWindowTextW(window, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
  return text;
}

std::wstring class_of(HWND window) {
  wchar_t name[64] = {};
  const int length = GetClassNameW(window, name, 64);
  return std::wstring(name, static_cast<std::size_t>(length > 0 ? length : 0));
}

struct Found {
  HWND dialog = nullptr;
  std::wstring text;
};

BOOL CALLBACK find_dialog(HWND window, LPARAM data) {
  // The callback's data is the pointer the caller passed to EnumWindows.
  auto* found = reinterpret_cast<Found*>(data);  // NOLINT(performance-no-int-to-ptr)
  if (IsWindowVisible(window) == FALSE || class_of(window) != kDialogClass) {
    return TRUE;
  }
  HWND text = GetDlgItem(window, kMessageTextId);
  if (text == nullptr || text_of(text).empty()) {
    return TRUE;
  }
  *found = Found{window, text_of(text)};
  return FALSE;
}

std::string narrow(const std::wstring& text) {
  auto utf8 = qel::runtime::windows::to_utf8(text);
  return utf8 ? *utf8 : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned long seconds = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 60;
  const ULONGLONG deadline = GetTickCount64() + seconds * 1000ULL;
  Found found;
  while (GetTickCount64() < deadline) {
    EnumWindows(&find_dialog, reinterpret_cast<LPARAM>(&found));
    if (found.dialog != nullptr) {
      break;
    }
    Sleep(200);
  }
  if (found.dialog == nullptr) {
    std::fputs("no message box showed\n", stderr);
    return 1;
  }
  const nlohmann::json line = {{"title", narrow(text_of(found.dialog))},
                               {"text", narrow(found.text)}};
  std::printf("%s\n", line.dump().c_str());
  std::fflush(stdout);
  PostMessageW(found.dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  return 0;
}
