// The connection pool: waiting for a connection, closing, and the idle and age limits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/sql/errors.hpp"
#include "runtime/sql/pool.hpp"
#include "runtime/sql/service.hpp"
#include "tests/row-cache/support.hpp"

namespace qel::runtime::sql {
namespace {

using namespace std::chrono_literals;

// Each test gets its own temporary directory from make_temp_dir, and TearDown removes it with
// every database file the pools created there.
class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override { directory_ = testing::make_temp_dir(); }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  // Opens a pool on pool.sqlite in the test directory. When Pool::open fails, the EXPECT records
  // its error and nullptr comes back. The clock defaults to the real one; the idle and age test
  // passes a fake one so it can move time without sleeping.
  std::shared_ptr<Pool> open(PoolOptions options, Pool::Now now = Pool::Clock::now) {
    auto pool =
        Pool::open(default_connect_options(directory_ / "pool.sqlite"), options, std::move(now));
    EXPECT_TRUE(pool) << pool.error();
    return pool ? *pool : nullptr;
  }

  std::filesystem::path directory_;
};

// With max_connections at 1, a second acquire has to wait for the first lease to come back, for at
// most `wait`.
PoolOptions one_connection(std::chrono::milliseconds wait) {
  PoolOptions options;
  options.max_connections = 1;
  options.acquire_timeout = wait;
  return options;
}

// The first pool gives up after 50 ms with kPoolTimedOut. The second pool waits 60 s, and it gets
// the connection as soon as its lease is given back. A count of 1 afterwards shows the waiter was
// handed that same connection, not a new one.
TEST_F(PoolTest, ACallerWaitsForTheConnectionAndTimesOutWhenItIsNotGivenBack) {
  auto pool = open(one_connection(50ms));
  auto held = pool->acquire();
  ASSERT_TRUE(held);

  auto timed_out = pool->acquire();
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error(), errors::kPoolTimedOut);

  // This pool opens the same file as `pool`, while `held` is still leased there.
  auto patient = open(one_connection(60s));  // a second file handle on the same database
  auto lease = patient->acquire();
  ASSERT_TRUE(lease);
  auto waiter = std::async(std::launch::async, [&] { return patient->acquire().has_value(); });
  std::this_thread::sleep_for(20ms);
  { auto given_back = std::move(*lease); }
  EXPECT_TRUE(waiter.get());
  EXPECT_EQ(patient->open_connections(), 1u);
}

// close() wakes the blocked waiter with kPoolClosed but does not return until the lent connection
// is given back. "given back" is recorded before the lease is released, so the expected order
// holds only if close really waited.
TEST_F(PoolTest, CloseFailsWaitersAndWaitsForLentConnections) {
  auto pool = open(one_connection(60s));
  auto lease = pool->acquire();
  ASSERT_TRUE(lease);

  auto waiter = std::async(std::launch::async, [&] { return pool->acquire(); });
  std::mutex mutex;
  std::vector<std::string> order;
  auto closer = std::async(std::launch::async, [&] {
    pool->close();
    const std::scoped_lock lock(mutex);
    order.emplace_back("closed");
  });

  auto waited = waiter.get();
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error(), errors::kPoolClosed);
  // Gives the closer time to finish first, had it not waited for the lease.
  std::this_thread::sleep_for(20ms);
  {
    const std::scoped_lock lock(mutex);
    order.emplace_back("given back");
  }
  { auto given_back = std::move(*lease); }
  closer.get();
  EXPECT_EQ(order, (std::vector<std::string>{"given back", "closed"}));
  // After close, no connection stays open and acquire keeps refusing.
  EXPECT_EQ(pool->open_connections(), 0u);
  auto after = pool->acquire();
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), errors::kPoolClosed);
}

// Whether the lease's connection is the one marked earlier (temporary tables belong to one
// connection).
bool marked(Connection& connection) {
  auto rows = connection.select("SELECT count(*) AS n FROM temp.sqlite_schema", nullptr);
  return rows && std::get<std::int64_t>(rows->at(0, 0)) > 0;
}

// The fake clock is start plus `elapsed`. The limits are 10 minutes idle and 30 minutes of age.
// Each use ends when its lease goes out of scope, so the connection was last used at `at`. At 20
// it has been idle 11 minutes and is renewed, and the new one opens at 20. At 29, 38 and 47 it is
// idle 9 minutes each time; at 56 its age is 36, over 30, so it is renewed anyway.
TEST_F(PoolTest, IdleAndAgeLimitsRenewConnectionsButNeverOneInsideATransaction) {
  std::atomic<std::chrono::minutes> elapsed = 0min;
  const auto start = Pool::Clock::now();
  PoolOptions options = one_connection(1s);
  options.idle_timeout = 10min;
  options.max_lifetime = 30min;
  auto pool = open(options, [&] { return start + elapsed.load(); });

  const auto use = [&](std::chrono::minutes at, bool mark) {
    elapsed = at;
    auto lease = pool->acquire();
    EXPECT_TRUE(lease);
    const bool was_marked = marked(**lease);
    if (mark) {
      EXPECT_TRUE((*lease)->execute("CREATE TEMP TABLE marker(x)", nullptr));
    }
    return was_marked;
  };

  use(0min, true);
  EXPECT_TRUE(use(9min, false)) << "idle for 9 of 10 minutes: kept";
  EXPECT_FALSE(use(20min, true)) << "idle for 11 minutes: renewed";
  EXPECT_TRUE(use(29min, false));
  EXPECT_TRUE(use(38min, false));
  EXPECT_TRUE(use(47min, false));
  EXPECT_FALSE(use(56min, true)) << "opened at 20 and never idle for long: renewed at 36 old";

  {
    auto lease = pool->acquire();
    ASSERT_TRUE((*lease)->execute("BEGIN; CREATE TEMP TABLE t(x);", nullptr));
  }
  // At 200 minutes both limits are long past, yet the same connection comes back with its
  // transaction open.
  elapsed = 200min;
  auto lease = pool->acquire();
  ASSERT_TRUE(lease);
  EXPECT_TRUE(marked(**lease)) << "a transaction's connection is not closed under it";
  EXPECT_TRUE((*lease)->in_transaction());
}

// min_connections opens that many connections at once. Pool::open refuses max_connections of 0,
// and also a minimum above the maximum.
TEST_F(PoolTest, OpensItsMinimumAtOnceAndRefusesImpossibleSettings) {
  PoolOptions options;
  options.max_connections = 3;
  options.min_connections = 2;
  EXPECT_EQ(open(options)->open_connections(), 2u);

  options.max_connections = 0;
  options.min_connections = 0;
  EXPECT_FALSE(Pool::open(default_connect_options(directory_ / "x.sqlite"), options));
  options.max_connections = 1;
  options.min_connections = 2;
  EXPECT_FALSE(Pool::open(default_connect_options(directory_ / "x.sqlite"), options));
}

}  // namespace
}  // namespace qel::runtime::sql
