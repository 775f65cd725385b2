// qel-installer-stand-in: stands in for qel-desktop.exe in the installer's tests. It appends
// one JSON line to the file named by QEL_STAND_IN_RECORD: {"exe": its path, "args": its
// arguments after its name, "version": the version it was built as}. With QEL_STAND_IN_WINDOW
// set it then shows a top-level window and runs until the window closes: "close" closes on
// WM_CLOSE, as the shell does; "ignore" ignores it, as a program that hangs would.
#include <windows.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "runtime/os/process_args.hpp"
#include "runtime/windows/text.hpp"

namespace {

using namespace qel::runtime;

std::wstring environment(const wchar_t* name) {
  wchar_t value[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH);
  return length > 0 && length < MAX_PATH ? std::wstring(value, length) : std::wstring();
}

void record(const nlohmann::json& line) {
  const std::wstring file = environment(L"QEL_STAND_IN_RECORD");
  if (file.empty()) {
    return;
  }
  const std::string text = line.dump() + "\n";
  // One write to a file opened for appending: lines of several copies do not interleave.
  const HANDLE out = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(out);
  }
}

void record_start() {
  auto arguments = process_arguments();
  auto exe = executable_path();
  record({{"exe", exe ? windows::to_utf8(exe->native()).value_or("?") : exe.error()},
          {"args", arguments ? nlohmann::json(std::vector<std::string>(arguments->begin() + 1,
                                                                       arguments->end()))
                             : nlohmann::json(arguments.error())},
          {"version", QEL_STAND_IN_VERSION}});
}

bool ignore_close = false;

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_CLOSE && ignore_close) {
    return 0;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

int run_window(HINSTANCE instance) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = instance;
  window_class.lpszClassName = L"qel-installer-stand-in";
  if (RegisterClassW(&window_class) == 0) {
    return 3;
  }
  HWND window =
      CreateWindowExW(0, window_class.lpszClassName, L"qel", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                      CW_USEDEFAULT, 320, 200, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) {
    return 4;
  }
  ShowWindow(window, SW_SHOWNORMAL);
  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}

}  // namespace

int main() {
  record_start();
  const std::wstring window = environment(L"QEL_STAND_IN_WINDOW");
  if (window.empty()) {
    return 0;
  }
  ignore_close = window == L"ignore";
  return run_window(GetModuleHandleW(nullptr));
}
