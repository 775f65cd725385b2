// Sends one command to a stand-in engine's pipe and prints its reply:
//   qel-stand-in-control <pipe name> <command JSON>
#include <windows.h>

#include <iostream>
#include <optional>
#include <string>

#include "runtime/windows/handle.hpp"
#include "runtime/windows/text.hpp"

namespace {

using qel::runtime::windows::Handle;

// One exchange: the command out, the reply back; nothing when the pipe cannot be had.
std::optional<std::string> exchange(const std::wstring& path, const std::string& command) {
  Handle pipe;
  for (int attempt = 0; attempt < 100 && !pipe; ++attempt) {
    pipe = Handle(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              0, nullptr));
    if (!pipe) {
      WaitNamedPipeW(path.c_str(), 100);
    }
  }
  if (!pipe) {
    std::cerr << qel::runtime::windows::last_error_text("the stand-in engine's pipe") << "\n";
    return std::nullopt;
  }
  DWORD done = 0;
  if (!WriteFile(pipe.get(), command.data(), static_cast<DWORD>(command.size()), &done, nullptr)) {
    std::cerr << qel::runtime::windows::last_error_text("writing the command") << "\n";
    return std::nullopt;
  }
  std::string reply;
  char buffer[4096];
  while (ReadFile(pipe.get(), buffer, sizeof buffer, &done, nullptr) && done > 0) {
    reply.append(buffer, done);
  }
  return reply;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::cerr << "usage: qel-stand-in-control <pipe name> <command JSON>\n";
    return 2;
  }
  const std::wstring path = std::wstring(L"\\\\.\\pipe\\") + argv[1];
  const std::string command = qel::runtime::windows::to_utf8(argv[2]).value_or("") + "\n";
  // The engine answers every command it read, if only with an error; a connection that ends
  // without a word was dropped before the command was read, so it is sent again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const auto reply = exchange(path, command);
    if (!reply) {
      return 1;
    }
    if (!reply->empty()) {
      std::cout << *reply;
      return 0;
    }
  }
  return 1;
}
