// The SQL database service called natively against the SQLite C API called directly: the same
// statements on two files with the same connection settings, in one run, and the ratio.
//
//   qel-bench-row-cache [rows] [side]      (default 10000 rows, every side)
//
// With a side ("c-api", "service" or "hops"), each workload runs once on that side only and
// nothing is printed: a run to count instructions in, under valgrind --tool=callgrind, where
// wall time on a loaded machine says little.
//
// Both sides run each statement as a prepared statement that is reused (the service through
// its statement cache) and turn the rows of a select into the same in-memory values. The
// service's share is the rest: the hop onto the async runtime and back, the open-database
// table's lock, the pool, binding from JSON. Each workload runs seven times on each side,
// alternating, and the median counts. "extra us/call" is the service's cost per call over the
// C API. "hops us/call" is the machine's floor for the two thread hops of an awaited call
// (onto the runtime and back), measured in the same rounds with empty tasks; "own us/call" is
// what the service adds beyond those hops.
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/row-cache/workload.hpp"
#include "runtime/app/config.hpp"
#include "runtime/async/thread_pool.hpp"
#include "runtime/sql/service.hpp"
#include "src/row_cache/row_cache.hpp"

namespace {

using nlohmann::json;
using qel::runtime::Result;
using qel::runtime::async::callback_future;
using qel::runtime::async::submit;
namespace sql = qel::runtime::sql;
using namespace qel::bench;  // NOLINT(google-build-using-namespace): the shared workload
using Clock = std::chrono::steady_clock;

constexpr const char* kIdentifier = "app.qel.desktop.bench";

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "qel-bench-row-cache: %s\n", what.c_str());
  std::exit(1);
}

// The service side: every call waits for its answer, as a page awaiting each call would.
class ServiceSide {
 public:
  explicit ServiceSide(qel::runtime::async::Executor& runtime)
      : service_(sql::Service::create(runtime, kIdentifier)) {
    qel::runtime::Config config;
    config.identifier = kIdentifier;
    auto [callback, future] = callback_future<Result<std::string>>();
    qel::app::row_cache::open_row_cache(config, service_->instances(), db_, std::move(callback));
    if (auto opened = future.get(); !opened) {
      die(opened.error());
    }
  }
  ~ServiceSide() {
    auto [callback, future] = callback_future<Result<bool>>();
    service_->close(db_, std::move(callback));
    (void)future.get();  // a failed close leaves nothing to undo at the end of a run
  }
  ServiceSide(const ServiceSide&) = delete;
  ServiceSide& operator=(const ServiceSide&) = delete;

  void execute(const std::string& query, json values) {
    auto [callback, future] = callback_future<Result<sql::ExecuteResult>>();
    service_->execute(db_, query, std::move(values), std::move(callback));
    if (auto done = future.get(); !done) {
      die(done.error());
    }
  }
  sql::Rows select(const std::string& query, json values) {
    auto [callback, future] = callback_future<Result<sql::Rows>>();
    service_->select(db_, query, std::move(values), std::move(callback));
    auto rows = future.get();
    if (!rows) {
      die(rows.error());
    }
    return std::move(*rows);
  }

 private:
  std::shared_ptr<sql::Service> service_;
  std::string db_ = "sqlite:bench.sqlite";
};

// The C API side, with the same connection settings as the service's connections.
class RawSide {
 public:
  explicit RawSide(const std::filesystem::path& file) {
    if (sqlite3_open_v2(file.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      die("cannot open " + file.string());
    }
    sqlite3_busy_timeout(db_, 5000);
    exec("PRAGMA foreign_keys = ON; PRAGMA synchronous = EXTRA;");
  }
  ~RawSide() {
    for (auto& [query, statement] : statements_) {
      sqlite3_finalize(statement);
    }
    sqlite3_close_v2(db_);
  }
  RawSide(const RawSide&) = delete;
  RawSide& operator=(const RawSide&) = delete;

  void exec(const char* query) {
    if (sqlite3_exec(db_, query, nullptr, nullptr, nullptr) != SQLITE_OK) {
      die(sqlite3_errmsg(db_));
    }
  }
  void execute(const std::string& query, const json& values) {
    sqlite3_stmt* statement = prepared(query);
    bind(statement, values);
    while (sqlite3_step(statement) == SQLITE_ROW) {
    }
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    blobs_.clear();
  }
  sql::Rows select(const std::string& query, const json& values) {
    sqlite3_stmt* statement = prepared(query);
    bind(statement, values);
    sql::Rows rows;
    const int columns = sqlite3_column_count(statement);
    for (int column = 0; column < columns; ++column) {
      rows.columns.emplace_back(sqlite3_column_name(statement, column));
    }
    while (sqlite3_step(statement) == SQLITE_ROW) {
      for (int column = 0; column < columns; ++column) {
        switch (sqlite3_column_type(statement, column)) {
          case SQLITE_INTEGER:
            rows.values.emplace_back(
                static_cast<std::int64_t>(sqlite3_column_int64(statement, column)));
            break;
          case SQLITE_FLOAT:
            rows.values.emplace_back(sqlite3_column_double(statement, column));
            break;
          case SQLITE_TEXT:
            rows.values.emplace_back(
                std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                            static_cast<std::size_t>(sqlite3_column_bytes(statement, column))));
            break;
          case SQLITE_BLOB: {
            const auto* bytes =
                static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
            rows.values.emplace_back(
                sql::Blob(bytes, bytes + sqlite3_column_bytes(statement, column)));
            break;
          }
          default:
            rows.values.emplace_back(nullptr);
        }
      }
    }
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    blobs_.clear();
    return rows;
  }

 private:
  sqlite3_stmt* prepared(const std::string& query) {
    for (auto& [text, statement] : statements_) {
      if (text == query) {
        return statement;
      }
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(db_, query.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &statement,
                           nullptr) != SQLITE_OK) {
      die(sqlite3_errmsg(db_));
    }
    statements_.emplace_back(query, statement);
    return statement;
  }
  // The same values as the service binds, taken from the same JSON. BLOB bytes are kept in
  // blobs_ until the statement has run.
  void bind(sqlite3_stmt* statement, const json& values) {
    int index = 1;
    for (const auto& value : values) {
      if (value.is_number_integer()) {
        sqlite3_bind_int64(statement, index, value.get<std::int64_t>());
      } else if (value.is_number_float()) {
        sqlite3_bind_double(statement, index, value.get<double>());
      } else if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        sqlite3_bind_text64(statement, index, text.data(), text.size(), nullptr, SQLITE_UTF8);
      } else if (value.is_array()) {
        std::string& bytes = blobs_.emplace_back();
        for (const auto& byte : value) {
          bytes.push_back(static_cast<char>(byte.get<std::uint8_t>()));
        }
        sqlite3_bind_blob64(statement, index, bytes.data(), bytes.size(), nullptr);
      } else {
        sqlite3_bind_null(statement, index);
      }
      ++index;
    }
  }

  sqlite3* db_ = nullptr;
  std::vector<std::pair<std::string, sqlite3_stmt*>> statements_;
  std::deque<std::string> blobs_;
};

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

template <class F>
double milliseconds(F&& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Workload {
  const char* name;
  std::size_t calls;  // calls per run, for the per-call cost
  std::function<void(RawSide&)> raw;
  std::function<void(ServiceSide&)> service;
  std::function<void(RawSide&)> raw_reset;
  std::function<void(ServiceSide&)> service_reset;
};

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t rows = argc > 1 ? std::atoll(argv[1]) : 10000;
  const std::string only = argc > 2 ? argv[2] : "";
  if (!only.empty() && only != "c-api" && only != "service" && only != "hops") {
    die("the side must be c-api, service or hops");
  }
  if (rows < kBatchRows || rows % kBatchRows != 0) {
    die("rows must be a positive multiple of " + std::to_string(kBatchRows));
  }
  std::string home_pattern =
      (std::filesystem::temp_directory_path() / "qel-bench-row-cache-XXXXXX").string();
  if (mkdtemp(home_pattern.data()) == nullptr) {
    die("mkdtemp failed");
  }
  const std::filesystem::path home = home_pattern;
  setenv("XDG_DATA_HOME", home.c_str(), 1);

  qel::runtime::async::ThreadPool runtime(qel::runtime::async::default_worker_count());
  // Each side's calls are made from a long-lived thread of its own, so that both sides run
  // their statements off the main thread and with the same kind of allocator state.
  qel::runtime::async::ThreadPool raw_thread(1, "qel-bench-raw");
  qel::runtime::async::ThreadPool caller_thread(1, "qel-bench-call");
  {
    RawSide raw(home / "raw.sqlite");
    ServiceSide service(runtime);
    raw.exec(kCreate);
    service.execute(kCreate, nullptr);
    const std::string batch_query = batch_insert_query();
    const auto clear_raw = [](RawSide& side) { side.exec("DELETE FROM t"); };
    const auto clear_service = [](ServiceSide& side) { side.execute("DELETE FROM t", nullptr); };
    const auto fill_raw = [&](RawSide& side) {
      side.exec("DELETE FROM t");
      side.exec("BEGIN");
      for (std::int64_t id = 0; id < rows; id += kBatchRows) {
        side.execute(batch_query, batch_values(id));
      }
      side.exec("COMMIT");
    };
    const auto fill_service = [&](ServiceSide& side) {
      side.execute("DELETE FROM t", nullptr);
      side.execute("BEGIN", nullptr);
      for (std::int64_t id = 0; id < rows; id += kBatchRows) {
        side.execute(batch_query, batch_values(id));
      }
      side.execute("COMMIT", nullptr);
    };
    std::size_t selected = 0;  // keeps the selects from being optimised away

    const std::vector<Workload> workloads{
        {"insert, one row per call, in a transaction", static_cast<std::size_t>(rows),
         [&](RawSide& side) {
           side.exec("BEGIN");
           for (std::int64_t id = 0; id < rows; ++id) {
             side.execute(kInsert, row_values(id));
           }
           side.exec("COMMIT");
         },
         [&](ServiceSide& side) {
           side.execute("BEGIN", nullptr);
           for (std::int64_t id = 0; id < rows; ++id) {
             side.execute(kInsert, row_values(id));
           }
           side.execute("COMMIT", nullptr);
         },
         clear_raw, clear_service},
        {"insert, 100 rows per call, in a transaction", static_cast<std::size_t>(rows / kBatchRows),
         fill_raw, fill_service, clear_raw, clear_service},
        {"select all rows in one call (10 calls)", 10,
         [&](RawSide& side) {
           for (int call = 0; call < 10; ++call) {
             selected += side.select(kSelectAll, nullptr).size();
           }
         },
         [&](ServiceSide& side) {
           for (int call = 0; call < 10; ++call) {
             selected += side.select(kSelectAll, nullptr).size();
           }
         },
         fill_raw, fill_service},
        {"select one row per call by id", static_cast<std::size_t>(rows),
         [&](RawSide& side) {
           for (std::int64_t id = 0; id < rows; ++id) {
             selected += side.select(kSelectOne, json::array({id})).size();
           }
         },
         [&](ServiceSide& side) {
           for (std::int64_t id = 0; id < rows; ++id) {
             selected += side.select(kSelectOne, json::array({id})).size();
           }
         },
         fill_raw, fill_service},
        {"insert, one committed row per call (200 calls)", 200,
         [&](RawSide& side) {
           for (std::int64_t id = 0; id < 200; ++id) {
             side.execute(kInsert, row_values(id));
           }
         },
         [&](ServiceSide& side) {
           for (std::int64_t id = 0; id < 200; ++id) {
             side.execute(kInsert, row_values(id));
           }
         },
         clear_raw, clear_service},
    };

    if (only.empty()) {
      std::printf("qel-bench-row-cache: %lld rows, %zu runtime workers, SQLite %s\n",
                  static_cast<long long>(rows), runtime.size(), sqlite3_libversion());
      std::printf("%-48s %12s %12s %8s %14s %13s %12s\n", "workload", "C API ms", "service ms",
                  "ratio", "extra us/call", "hops us/call", "own us/call");
    }
    double raw_total = 0;
    double service_total = 0;
    for (const auto& workload : workloads) {
      std::vector<double> raw_ms;
      std::vector<double> service_ms;
      std::vector<double> hops_ms;
      const auto run_raw = [&] {
        raw_ms.push_back(submit(raw_thread, [&] {
                           workload.raw_reset(raw);
                           return milliseconds([&] { workload.raw(raw); });
                         }).get());
      };
      const auto run_service = [&] {
        service_ms.push_back(submit(caller_thread, [&] {
                               workload.service_reset(service);
                               return milliseconds([&] { workload.service(service); });
                             }).get());
      };
      // As many empty tasks as the workload has calls, each awaited on the runtime.
      const auto run_hops = [&] {
        hops_ms.push_back(submit(caller_thread, [&] {
                            return milliseconds([&] {
                              for (std::size_t call = 0; call < workload.calls; ++call) {
                                submit(runtime, [] {}).get();
                              }
                            });
                          }).get());
      };
      if (!only.empty()) {
        if (only == "c-api") {
          run_raw();
        } else if (only == "service") {
          run_service();
        } else {
          run_hops();
        }
        continue;
      }
      // Alternating which side goes first spreads a drifting machine load over both.
      for (int run = 0; run < kRuns; ++run) {
        if (run % 2 == 0) {
          run_raw();
          run_service();
        } else {
          run_service();
          run_raw();
        }
        run_hops();
      }
      const double raw_median = median(raw_ms);
      const double service_median = median(service_ms);
      raw_total += raw_median;
      service_total += service_median;
      const double calls = static_cast<double>(workload.calls);
      const double extra = (service_median - raw_median) * 1000.0 / calls;
      const double hops = median(hops_ms) * 1000.0 / calls;
      std::printf("%-48s %12.2f %12.2f %7.2fx %14.2f %13.2f %12.2f\n", workload.name, raw_median,
                  service_median, service_median / raw_median, extra, hops, extra - hops);
    }
    if (only.empty()) {
      std::printf("%-48s %12.2f %12.2f %7.2fx\n", "all workloads", raw_total, service_total,
                  service_total / raw_total);
    }
    if (selected == 0 && only != "hops") {
      die("no rows selected");
    }
  }
  std::filesystem::remove_all(home);
  return 0;
}
