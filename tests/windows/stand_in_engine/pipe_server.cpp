/*
 * Serves the control pipe on a detached thread, one client at a time. For each connection it reads
 * one newline-ended line and parses it as JSON. It posts the command to the engine's thread, waits
 * up to 30 seconds for the reply, and writes the reply back with a newline. After each connection
 * the pipe instance is disconnected and its handle is released, and a fresh instance is created
 * for the next client.
 */
#include "tests/windows/stand_in_engine/pipe_server.hpp"

#include <memory>
#include <string>
#include <thread>

#include "runtime/windows/handle.hpp"
#include "tests/windows/stand_in_engine/engine.hpp"

namespace qel::stand_in {
namespace {

using runtime::windows::Handle;

constexpr std::size_t kLongestCommand = 1 << 20;

std::string read_line(HANDLE pipe) {
  std::string line;
  char byte = 0;
  DWORD read = 0;
  // The newline is dropped from the line. A read failure, the client closing, or 1 MiB of bytes
  // without a newline all give an empty string, which serve treats as no command.
  while (line.size() < kLongestCommand && ReadFile(pipe, &byte, 1, &read, nullptr) && read == 1) {
    if (byte == '\n') {
      return line;
    }
    line.push_back(byte);
  }
  return {};
}

void answer(HANDLE pipe, const std::string& line) {
  Engine& engine = Engine::get();
  const json request = json::parse(line, nullptr, false);
  std::string reply;
  if (request.is_discarded()) {
    reply = R"({"error":"not JSON"})";
  } else {
    // The command runs on the engine's thread; this one waits for its reply.
    struct Pending {
      // A manual-reset event that starts unsignalled. Pending is shared with the posted command,
      // so the event and the reply string stay alive even after this thread stops waiting.
      Handle done{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
      std::string reply;
    };
    auto pending = std::make_shared<Pending>();
    engine.post([pending, request] {
      Engine::get().command(request, [pending](const json& value) {
        pending->reply = value.dump(-1, ' ', false, json::error_handler_t::replace);
        SetEvent(pending->done.get());
      });
    });
    // The command can finish later than its posting, for example after a deferral, so this thread
    // blocks on the event rather than on the post.
    reply = WaitForSingleObject(pending->done.get(), 30000) == WAIT_OBJECT_0
                ? pending->reply
                : std::string(R"({"error":"no reply in time"})");
  }
  reply.push_back('\n');
  DWORD written = 0;
  WriteFile(pipe, reply.data(), static_cast<DWORD>(reply.size()), &written, nullptr);
  FlushFileBuffers(pipe);
}

void serve(const std::wstring& path) {
  for (;;) {
    Handle pipe(CreateNamedPipeW(
        path.c_str(), PIPE_ACCESS_DUPLEX,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 1 << 16,
        1 << 16, 0, nullptr));
    // When no pipe instance can be created, the serving thread ends and no further commands are
    // taken.
    if (!pipe) {
      return;
    }
    // ERROR_PIPE_CONNECTED means the client connected between the create and the connect, which
    // still counts as a connection.
    if (ConnectNamedPipe(pipe.get(), nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
      if (const std::string line = read_line(pipe.get()); !line.empty()) {
        answer(pipe.get(), line);
      }
    }
    DisconnectNamedPipe(pipe.get());
  }
}

}  // namespace

void serve_pipe(const std::wstring& name) {
  // The first call starts the thread; every later call does nothing, whatever name it passes.
  static bool serving = false;
  if (serving) {
    return;
  }
  serving = true;
  std::thread(serve, L"\\\\.\\pipe\\" + name).detach();
}

}  // namespace qel::stand_in
