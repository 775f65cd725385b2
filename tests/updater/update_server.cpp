/*
 * Runs the Python update service as a child process and talks to it through files: a route table
 * it reads and a log of the requests it gets, one JSON object per line. The constructor writes an
 * empty route table, spawns the server with its standard input and output on pipes, and reads the
 * single JSON line of ports it prints once listening. Tests call set_routes before each scenario
 * and requests afterward; the destructor closes the input pipe and sends SIGTERM before reaping
 * the process.
 */
#include "tests/updater/update_server.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "tests/updater/support.hpp"

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace qel::runtime::updater::testing {

namespace {

// Reads one line from the descriptor, waiting at most `seconds` for it.
std::string read_line(int fd, int seconds) {
  std::string line;
  char c = 0;
  while (true) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, seconds * 1000) <= 0) {
      throw std::runtime_error("the update server did not start");
    }
    // A read of 0 means the server closed its output, which shows here only because the parent
    // closed its own copy of the write end.
    if (::read(fd, &c, 1) != 1) {
      throw std::runtime_error("the update server ended before it listened");
    }
    if (c == '\n') {
      return line;
    }
    line += c;
  }
}

}  // namespace

UpdateServer::UpdateServer(const std::filesystem::path& work_dir)
    : routes_(work_dir / "routes.json"), log_(work_dir / "requests.log") {
  // Written before the spawn, so the route file and an empty log exist when the server first
  // looks.
  set_routes(nlohmann::json::object());
  int to_server[2];
  int from_server[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the child; the dup2 targets 0 and 1 lose that
  // flag, so the child keeps exactly those two.
  if (::pipe2(to_server, O_CLOEXEC) != 0 || ::pipe2(from_server, O_CLOEXEC) != 0) {
    throw std::runtime_error("no pipes for the update server");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_server[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_server[1], 1);
  std::vector<std::string> argv_text{QEL_UPDATER_PYTHON,
                                     QEL_UPDATER_SERVER_SCRIPT,
                                     "--cert",
                                     std::string(QEL_UPDATER_TLS_DIR) + "/localhost.crt",
                                     "--key",
                                     std::string(QEL_UPDATER_TLS_DIR) + "/localhost.key",
                                     "--routes",
                                     routes_.string(),
                                     "--log",
                                     log_.string()};
  std::vector<char*> argv;
  argv.reserve(argv_text.size() + 1);
  for (auto& a : argv_text) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  // posix_spawn does not search PATH, so QEL_UPDATER_PYTHON has to be a path.
  const int started = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_server[0]);
  ::close(from_server[1]);
  stdin_fd_ = to_server[1];
  if (started != 0) {
    ::close(from_server[0]);
    throw std::runtime_error("could not start the update server");
  }
  const std::string line = read_line(from_server[0], 30);
  ::close(from_server[0]);
  const auto ports = nlohmann::json::parse(line);
  https_port_ = ports.at("https").get<int>();
  https_other_port_ = ports.at("https_other").get<int>();
  http_port_ = ports.at("http").get<int>();
}

UpdateServer::~UpdateServer() {
  if (stdin_fd_ >= 0) {
    ::close(stdin_fd_);
  }
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

void UpdateServer::set_routes(const nlohmann::json& routes) {
  const auto partial = routes_.string() + ".partial";
  write_text(partial, routes.dump());
  // Writing a side file and renaming it over the table lets the server read either the old or the
  // new table, never a half-written one.
  std::filesystem::rename(partial, routes_);
  write_text(log_, "");
}

std::vector<nlohmann::json> UpdateServer::requests() const {
  std::vector<nlohmann::json> out;
  std::ifstream in(log_);
  for (std::string line; std::getline(in, line);) {
    out.push_back(nlohmann::json::parse(line));
  }
  return out;
}

int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Port 0 in the zeroed address lets the kernel pick a free port, which getsockname then reads
  // back.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("no free loopback port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace qel::runtime::updater::testing
