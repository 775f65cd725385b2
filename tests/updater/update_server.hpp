// The local update service of the tests (update_server.py), started and ended by a test.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qel::runtime::updater::testing {

class UpdateServer {
 public:
  // Starts the server with the test certificate and waits until it listens.
  explicit UpdateServer(const std::filesystem::path& work_dir);
  ~UpdateServer();
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  int https_port() const { return https_port_; }
  int https_other_port() const { return https_other_port_; }
  int http_port() const { return http_port_; }

  // Replaces the route table (path -> answer, see update_server.py) and clears the log.
  void set_routes(const nlohmann::json& routes);
  // The requests received since the last set_routes, oldest first.
  std::vector<nlohmann::json> requests() const;

 private:
  std::filesystem::path routes_;
  std::filesystem::path log_;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;  // the server ends when this closes
  int https_port_ = 0;
  int https_other_port_ = 0;
  int http_port_ = 0;
};

// A loopback port that nothing listens on (bound, then released).
int closed_port();

}  // namespace qel::runtime::updater::testing
