// Many open_row_cache, execute and select calls in flight at once on several caches: they
// all finish, no acknowledged write is lost, and every file passes the integrity check.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/row-cache/support.hpp"

namespace qel::testing {
namespace {

using nlohmann::json;
using runtime::Result;

using RowCacheConcurrencyTest = SqlTest;

// Each cache is opened and its table created before any thread starts, so every later request
// finds table t.
TEST_F(RowCacheConcurrencyTest, ConcurrentOpensAndStatementsLoseNothing) {
  const std::vector<std::string> caches{"sqlite:alpha.sqlite", "sqlite:beta.sqlite",
                                        "sqlite:gamma.sqlite"};
  for (const auto& db : caches) {
    ASSERT_TRUE(open_row_cache(db));
    ASSERT_TRUE(execute(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, body BLOB)"));
  }

  struct Pending {
    std::string what;
    std::future<Result<bool>> done;
  };
  // Each callback turns the answer into success or the error text.
  const auto completion = [](std::promise<Result<bool>> promise) {
    // The promise is move-only and set_value is non-const, so it is moved into a mutable lambda
    // that owns it.
    return [promise = std::move(promise)](auto answer) mutable {
      // Any successful answer becomes true, whatever its type, so open, select and execute
      // callbacks all fill the same kind of future.
      promise.set_value(answer ? Result<bool>(true) : runtime::fail(answer.error()));
    };
  };

  constexpr std::size_t kThreads = 3;
  constexpr int kOperationsPerThread = 120;
  std::vector<std::vector<Pending>> pending(kThreads);
  // Each thread records its own writes in its own map, so no locking is needed; the maps are
  // merged only after the threads are joined.
  std::vector<std::map<std::string, std::set<int>>> written(kThreads);
  std::vector<std::thread> callers;
  for (std::size_t thread = 0; thread < kThreads; ++thread) {
    callers.emplace_back([&, thread] {
      // Seeding with the thread index makes each thread's choices repeat from run to run, though
      // how the threads interleave still varies.
      std::mt19937 random(static_cast<unsigned>(thread));
      for (int index = 0; index < kOperationsPerThread; ++index) {
        const std::string& db = caches[random() % caches.size()];
        // Ids are spaced 10 apart and 100000 per thread, so id + 1 never collides; thread 2, index
        // 5 gives 200050 and 200051.
        const int id = static_cast<int>(thread) * 100000 + index * 10;
        std::promise<Result<bool>> promise;
        auto future = promise.get_future();
        // Cases 0, 1 and 2 each have a 1 in 8 chance; the other 5 in 8 are single inserts.
        switch (random() % 8) {
          case 0:
            app::row_cache::open_row_cache(config_, service_->instances(), db,
                                           completion(std::move(promise)));
            break;
          case 1:
            service_->select(db, "SELECT count(*) FROM t", nullptr, completion(std::move(promise)));
            break;
          case 2: {
            // A transaction in one call: the one connection runs it as a whole.
            const std::string script = "BEGIN; INSERT INTO t(id) VALUES (" + std::to_string(id) +
                                       "); INSERT INTO t(id) VALUES (" + std::to_string(id + 1) +
                                       "); COMMIT;";
            service_->execute(db, script, nullptr, completion(std::move(promise)));
            // Both ids are counted as written as soon as the request is made, which holds only
            // because the test later requires every request to succeed.
            written[thread][db].insert({id, id + 1});
            break;
          }
          default:
            service_->execute(db, "INSERT INTO t(id, body) VALUES (?, ?)",
                              json::array({id, json::array({1, 2, 3})}),
                              completion(std::move(promise)));
            written[thread][db].insert(id);
            break;
        }
        // Futures are kept, not awaited, so each thread keeps issuing while its earlier calls are
        // still in flight.
        pending[thread].push_back({db + " #" + std::to_string(index), std::move(future)});
      }
    });
  }
  for (auto& caller : callers) {
    caller.join();
  }
  for (auto& calls : pending) {
    for (auto& call : calls) {
      // get blocks until that call's callback ran; all threads are joined first, so every request
      // was issued before any answer is checked.
      auto answer = call.done.get();
      EXPECT_TRUE(answer) << call.what << ": " << answer.error();
    }
  }

  for (const auto& db : caches) {
    std::set<int> expected;
    for (const auto& by_cache : written) {
      if (const auto found = by_cache.find(db); found != by_cache.end()) {
        expected.insert(found->second.begin(), found->second.end());
      }
    }
    auto rows = select(db, "SELECT id FROM t ORDER BY id");
    ASSERT_TRUE(rows) << rows.error();
    std::set<int> stored;
    for (const auto& row : *rows) {
      stored.insert(row["id"].get<int>());
    }
    // Comparing whole sets fails both on a lost acknowledged write and on a row nobody requested.
    EXPECT_EQ(stored, expected) << db;
    EXPECT_EQ(select(db, "PRAGMA integrity_check"), json::array({{{"integrity_check", "ok"}}}))
        << db;
  }
}

}  // namespace
}  // namespace qel::testing
