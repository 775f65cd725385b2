// Writes rows into the row cache "sqlite:durable.sqlite" without end, and prints the id of
// every row whose write has been acknowledged, one per line, as soon as it is. The
// durability test kills it with SIGKILL mid-stream.
//   qel_row_cache_writer <first id> [print-window]    ($XDG_DATA_HOME names the data folder)
// With "print-window", a print window's document first begins a transaction, writes the row
// -<first id> in it and goes away before it commits; the rows that follow are the main
// window's document's.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/app/config.hpp"
#include "runtime/async/thread_pool.hpp"
#include "runtime/sql/service.hpp"
#include "src/row_cache/row_cache.hpp"
#include "tests/row-cache/wait.hpp"

namespace {

using qel::runtime::Result;
using qel::testing::wait_for;

void acknowledge(long id) {
  const std::string line = std::to_string(id) + "\n";
  if (write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    std::_Exit(3);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && !(argc == 3 && std::string(argv[2]) == "print-window")) {
    std::fputs("usage: qel_row_cache_writer <first id> [print-window]\n", stderr);
    return 2;
  }
  long id = std::strtol(argv[1], nullptr, 10);
  qel::runtime::async::ThreadPool runtime(2);
  auto service = qel::runtime::sql::Service::create(runtime, qel::testing::kIdentifier);
  qel::runtime::Config config;
  config.identifier = qel::testing::kIdentifier;
  const std::string db = "sqlite:durable.sqlite";

  const auto fail = [](const std::string& what, const std::string& error) {
    std::fprintf(stderr, "%s: %s\n", what.c_str(), error.c_str());
    return 1;
  };
  auto opened = wait_for<std::string>([&](auto done) {
    qel::app::row_cache::open_row_cache(config, service->instances(), db, std::move(done));
  });
  if (!opened) {
    return fail("open", opened.error());
  }
  const std::uint64_t main_page = service->documents()->current("main");
  const auto execute = [&](std::string query, nlohmann::json values, std::uint64_t document = 0) {
    return wait_for<qel::runtime::sql::ExecuteResult>([&](auto done) {
      service->execute(db, std::move(query), std::move(values), std::move(done),
                       document != 0 ? document : main_page);
    });
  };
  if (auto created =
          execute("CREATE TABLE IF NOT EXISTS rows(id INTEGER PRIMARY KEY, body BLOB)", nullptr);
      !created) {
    return fail("create", created.error());
  }
  if (argc == 3) {
    const std::uint64_t print_page = service->documents()->current("print-0");
    if (auto begun = execute("BEGIN", nullptr, print_page); !begun) {
      return fail("print begin", begun.error());
    }
    if (auto written =
            execute("INSERT INTO rows VALUES (?, x'00')", nlohmann::json::array({-id}), print_page);
        !written) {
      return fail("print insert", written.error());
    }
    // The window closes; as in the shell, nobody waits for the rollback.
    service->documents()->forget("print-0");
    service->roll_back_ended([](const qel::runtime::Result<std::size_t>&) {});
  }
  for (;;) {
    if (id % 4 == 0) {
      // Three rows in one transaction, larger than a page each.
      const std::string script =
          "BEGIN;"
          "INSERT INTO rows VALUES (" +
          std::to_string(id) +
          ", randomblob(5000));"
          "INSERT INTO rows VALUES (" +
          std::to_string(id + 1) +
          ", randomblob(5000));"
          "INSERT INTO rows VALUES (" +
          std::to_string(id + 2) +
          ", randomblob(5000));"
          "COMMIT;";
      if (auto written = execute(script, nullptr); !written) {
        return fail("transaction", written.error());
      }
      for (long row = id; row < id + 3; ++row) {
        acknowledge(row);
      }
      id += 3;
    } else {
      if (auto written = execute("INSERT INTO rows VALUES (?, randomblob(?))",
                                 nlohmann::json::array({id, 100 + (id * 37) % 3000}));
          !written) {
        return fail("insert", written.error());
      }
      acknowledge(id);
      ++id;
    }
  }
}
