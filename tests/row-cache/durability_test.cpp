// A writer process killed with SIGKILL in the middle of a stream of committed writes leaves
// a cache that opens, passes the integrity check and holds every acknowledged write.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "runtime/sql/connection.hpp"
#include "tests/row-cache/support.hpp"

namespace qel::testing {
namespace {

using nlohmann::json;

// Starts the writer, reads its acknowledgements until `before_kill` have come, kills it, and
// answers every id it acknowledged.
std::vector<long> run_writer_and_kill(const std::filesystem::path& home, long first_id,
                                      std::size_t before_kill, bool print_window = false) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_ends[1]);

  std::vector<std::string> environment{"XDG_DATA_HOME=" + home.string()};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with("XDG_DATA_HOME=")) {
      environment.emplace_back(*entry);
    }
  }
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (auto& entry : environment) {
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);
  std::string program = QEL_ROW_CACHE_WRITER;
  std::string first = std::to_string(first_id);
  std::string print = "print-window";
  char* argv[] = {program.data(), first.data(), print_window ? print.data() : nullptr, nullptr};

  pid_t child = 0;
  const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_ends[1]);
  if (spawned != 0) {
    close(pipe_ends[0]);
    ADD_FAILURE() << "cannot start " << program;
    return {};
  }

  std::vector<long> acknowledged;
  std::string pending;
  bool killed = false;
  char buffer[4096];
  for (;;) {
    const ssize_t count = read(pipe_ends[0], buffer, sizeof buffer);
    if (count <= 0) {
      break;
    }
    pending.append(buffer, static_cast<std::size_t>(count));
    for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      acknowledged.push_back(std::stol(pending.substr(0, end)));
      pending.erase(0, end + 1);
    }
    if (!killed && acknowledged.size() >= before_kill) {
      kill(child, SIGKILL);
      killed = true;  // keep reading: acknowledgements written before the kill still count
    }
  }
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
      << "the writer ended on its own (status " << status << ") after " << acknowledged.size()
      << " writes";
  return acknowledged;
}

// Each round kills the writer once; in the print-window rounds a print window's document left
// a transaction open when its window went away, and the main page's writes that followed
// must not have joined it.
TEST(RowCacheDurability, EveryAcknowledgedWriteSurvivesSigkill) {
  const auto home = make_temp_dir();
  std::set<long> acknowledged;
  long next_id = 1;
  for (int round = 0; round < 4; ++round) {
    const auto ids = run_writer_and_kill(home, next_id, 60, round % 2 == 1);
    ASSERT_FALSE(ids.empty());
    acknowledged.insert(ids.begin(), ids.end());
    next_id = *std::max_element(ids.begin(), ids.end()) + 1000;  // past any unacknowledged row
  }

  auto connection = runtime::sql::Connection::open(
      runtime::sql::default_connect_options(home / kIdentifier / "durable.sqlite"));
  ASSERT_TRUE(connection) << connection.error();
  auto check = (*connection)->select("PRAGMA integrity_check", nullptr);
  ASSERT_TRUE(check) << check.error();
  EXPECT_EQ(runtime::sql::to_json(*check), json::array({{{"integrity_check", "ok"}}}));

  auto rows = (*connection)->select("SELECT id FROM rows", nullptr);
  ASSERT_TRUE(rows) << rows.error();
  std::set<long> stored;
  for (const auto& value : rows->values) {
    stored.insert(static_cast<long>(std::get<std::int64_t>(value)));
  }
  std::vector<long> lost;
  std::set_difference(acknowledged.begin(), acknowledged.end(), stored.begin(), stored.end(),
                      std::back_inserter(lost));
  EXPECT_TRUE(lost.empty()) << lost.size() << " acknowledged writes lost, the first " << lost[0];
  EXPECT_TRUE(std::none_of(stored.begin(), stored.end(), [](long id) { return id < 0; }))
      << "the print window's uncommitted row was committed";
  connection->reset();
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace qel::testing
