// What keeping a connection to its own file costs: the same statements on two connections that
// the service opens alike, one as it is and one with its containment taken off again (no
// authorizer, no statement time limit, defensive mode off, the schema trusted, SQLite's own
// limit of attached databases), side by side in one run, and the ratio.
//
//   qel-bench-row-cache-containment [rows] [workload]   (default 10000 rows, every workload)
//
// Each workload runs seven times on each side, alternating which goes first, and the median
// counts. Wall time on a shared machine is noisy; instruction counts are not. Under callgrind,
// the two sides are the functions `contained_side` and `uncontained_side`:
//
//   valgrind --tool=callgrind --callgrind-out-file=out qel-bench-row-cache-containment 2000
//   callgrind_annotate --inclusive=yes out | grep _side
//
// or with a workload's name as the second argument, that workload alone.
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/row-cache/workload.hpp"
#include "runtime/sql/connection.hpp"
#include "runtime/sql/service.hpp"

namespace {

using nlohmann::json;
namespace sql = qel::runtime::sql;
using namespace qel::bench;  // NOLINT(google-build-using-namespace): the shared workload
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "qel-bench-row-cache-containment: %s\n", what.c_str());
  std::exit(1);
}

std::unique_ptr<sql::Connection> open(const std::filesystem::path& file) {
  auto connection = sql::Connection::open(sql::default_connect_options(file));
  if (!connection) {
    die(connection.error());
  }
  return std::move(*connection);
}

// Takes the containment off a connection again, back to SQLite's defaults.
void uncontain(sql::Connection& connection) {
  sqlite3* db = connection.handle();
  sqlite3_set_authorizer(db, nullptr, nullptr);
  sqlite3_progress_handler(db, 0, nullptr, nullptr);
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 10);
  int ignored = 0;
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 0, &ignored);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 1, &ignored);
}

void execute(sql::Connection& connection, const std::string& query, const json& values) {
  if (auto done = connection.execute(query, values); !done) {
    die(done.error());
  }
}

std::size_t select(sql::Connection& connection, const std::string& query, const json& values) {
  auto rows = connection.select_json(query, values);
  if (!rows) {
    die(rows.error());
  }
  return rows->size();
}

struct Workload {
  const char* name;
  std::function<void(sql::Connection&)> reset;
  std::function<void(sql::Connection&)> run;
};

double milliseconds(const Workload& workload, sql::Connection& connection) {
  const auto start = Clock::now();
  workload.run(connection);
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Sides {
  sql::Connection* contained;
  sql::Connection* uncontained;
};

// One function per side, so that a profiler tells them apart (each reads a connection of its
// own, so the compiler cannot fold the two into one); the reset before is neither's.
[[gnu::noinline]] double contained_side(const Workload& workload, const Sides& sides) {
  return milliseconds(workload, *sides.contained);
}

[[gnu::noinline]] double uncontained_side(const Workload& workload, const Sides& sides) {
  return milliseconds(workload, *sides.uncontained);
}

double measure(const Workload& workload, const Sides& sides, bool contained) {
  workload.reset(contained ? *sides.contained : *sides.uncontained);
  return contained ? contained_side(workload, sides) : uncontained_side(workload, sides);
}

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

std::vector<Workload> workloads(std::int64_t rows, std::size_t& selected) {
  const std::string batch_query = batch_insert_query();
  const auto clear = [](sql::Connection& c) { execute(c, "DELETE FROM t", nullptr); };
  const auto fill = [rows, batch_query](sql::Connection& c) {
    execute(c, "DELETE FROM t", nullptr);
    execute(c, "BEGIN", nullptr);
    for (std::int64_t id = 0; id < rows; id += kBatchRows) {
      execute(c, batch_query, batch_values(id));
    }
    execute(c, "COMMIT", nullptr);
  };
  return {
      {"insert, one row per call, in a transaction", clear,
       [rows](sql::Connection& c) {
         execute(c, "BEGIN", nullptr);
         for (std::int64_t id = 0; id < rows; ++id) {
           execute(c, kInsert, row_values(id));
         }
         execute(c, "COMMIT", nullptr);
       }},
      {"insert, 100 rows per call, in a transaction", clear, fill},
      {"select all rows in one call (10 calls)", fill,
       [&selected](sql::Connection& c) {
         for (int call = 0; call < 10; ++call) {
           selected += select(c, kSelectAll, nullptr);
         }
       }},
      {"select one row per call by id", fill,
       [rows, &selected](sql::Connection& c) {
         for (std::int64_t id = 0; id < rows; ++id) {
           selected += select(c, kSelectOne, json::array({id}));
         }
       }},
      // Each query text is new, so each call prepares its statement: the authorizer's share.
      {"select one row per call, prepared each time", fill,
       [rows, &selected](sql::Connection& c) {
         for (std::int64_t id = 0; id < rows; ++id) {
           selected +=
               select(c, std::string(kSelectAll) + " WHERE id = " + std::to_string(id), nullptr);
         }
       }},
      {"insert, one committed row per call (200 calls)", clear,
       [](sql::Connection& c) {
         for (std::int64_t id = 0; id < 200; ++id) {
           execute(c, kInsert, row_values(id));
         }
       }},
  };
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t rows = argc > 1 ? std::atoll(argv[1]) : 10000;
  const std::string only = argc > 2 ? argv[2] : "";
  if (rows < kBatchRows || rows % kBatchRows != 0) {
    die("rows must be a positive multiple of " + std::to_string(kBatchRows));
  }
  std::string folder_pattern =
      (std::filesystem::temp_directory_path() / "qel-bench-containment-XXXXXX").string();
  if (mkdtemp(folder_pattern.data()) == nullptr) {
    die("mkdtemp failed");
  }
  const std::filesystem::path folder = folder_pattern;
  std::size_t selected = 0;  // keeps the selects from being optimised away
  {
    const auto contained = open(folder / "contained.sqlite");
    const auto uncontained = open(folder / "uncontained.sqlite");
    uncontain(*uncontained);
    execute(*contained, kCreate, nullptr);
    execute(*uncontained, kCreate, nullptr);
    const Sides sides{contained.get(), uncontained.get()};

    std::printf("qel-bench-row-cache-containment: %lld rows, SQLite %s\n",
                static_cast<long long>(rows), sqlite3_libversion());
    std::printf("%-48s %14s %14s %8s\n", "workload", "uncontained ms", "contained ms", "ratio");
    bool ran = false;
    for (const auto& workload : workloads(rows, selected)) {
      if (!only.empty() && only != workload.name) {
        continue;
      }
      ran = true;
      std::vector<double> with;
      std::vector<double> without;
      // Alternating which side goes first spreads a drifting machine load over both.
      for (int run = 0; run < kRuns; ++run) {
        if (run % 2 == 0) {
          without.push_back(measure(workload, sides, false));
          with.push_back(measure(workload, sides, true));
        } else {
          with.push_back(measure(workload, sides, true));
          without.push_back(measure(workload, sides, false));
        }
      }
      std::printf("%-48s %14.2f %14.2f %7.3fx\n", workload.name, median(without), median(with),
                  median(with) / median(without));
    }
    if (!ran) {
      die("no workload is named \"" + only + "\"");
    }
  }
  std::filesystem::remove_all(folder);
  if (selected == 0) {
    die("no rows selected");
  }
  return 0;
}
