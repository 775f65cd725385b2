// A pool of connections to one database file. Callers borrow a connection for one operation
// and give it back; at most max_connections are open at once, and a caller that finds none
// free waits, in arrival order, up to the acquire timeout.
//
// Idle and age limits are applied whenever a connection is borrowed or given back: an idle
// connection past its idle timeout is closed while more than min_connections are open, and a
// connection past its maximum lifetime is closed instead of being reused. A connection inside
// a transaction that a statement began (a page's explicit BEGIN) is never closed for
// idleness or age: that would roll the transaction back.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "runtime/async/executor.hpp"
#include "runtime/base/result.hpp"
#include "runtime/sql/connection.hpp"

namespace qel::runtime::sql {

struct PoolOptions {
  std::size_t max_connections = 1;
  std::size_t min_connections = 0;
  std::optional<std::chrono::milliseconds> idle_timeout;  // none: never closed for idleness
  std::optional<std::chrono::milliseconds> max_lifetime;  // none: never recycled for age
  std::chrono::milliseconds acquire_timeout{30000};
};

class Pool {
 public:
  using Clock = std::chrono::steady_clock;
  // The clock of the idle and age limits (the acquire timeout always uses the real clock).
  using Now = std::function<Clock::time_point()>;

  // A borrowed connection, given back when the lease ends. The pool outlives its leases:
  // close() waits for them.
  class Lease {
   public:
    Lease(Lease&& other) noexcept
        : pool_(std::exchange(other.pool_, nullptr)),
          connection_(std::move(other.connection_)),
          opened_at_(other.opened_at_) {}
    Lease& operator=(Lease&&) = delete;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();

    Connection& operator*() const { return *connection_; }
    Connection* operator->() const { return connection_.get(); }

   private:
    friend class Pool;
    Lease(Pool* pool, std::unique_ptr<Connection> connection, Clock::time_point opened_at)
        : pool_(pool), connection_(std::move(connection)), opened_at_(opened_at) {}

    Pool* pool_;
    std::unique_ptr<Connection> connection_;
    Clock::time_point opened_at_;
  };

  // Creates the pool and opens its first connection now (and more up to min_connections),
  // so that a file that cannot be opened, or is not a database, fails here.
  static Result<std::shared_ptr<Pool>> open(ConnectOptions connect, PoolOptions options,
                                            Now now = Clock::now);

  // Creates the pool with its one connection still to be opened by finish_opening(): callers
  // that borrow meanwhile wait for it. Lets a database be registered before the connection it
  // replaces is closed.
  static std::shared_ptr<Pool> opening(ConnectOptions connect, PoolOptions options,
                                       Now now = Clock::now);
  // Opens the connection of a pool made by opening(); on failure the pool is closed (its
  // waiting callers fail with errors::kPoolClosed) and the error answered.
  Result<> finish_opening();

  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool();

  // Borrows a connection: an idle one, else a new one while fewer than max_connections are
  // open, else the first one given back, waiting at most the acquire timeout.
  Result<Lease> acquire();
  // Runs `use` with a borrowed connection after the uses queued before it: now, on the calling
  // thread (an executor's), when none is queued or running, else later on the executor. The
  // uses of one pool hold at most one of the executor's threads at a time, so a busy database
  // never holds up work for another one. A use that has waited past the acquire
  // timeout when its turn comes is given errors::kPoolTimedOut instead.
  using Use = std::move_only_function<void(Result<Lease>)>;
  static void serve(const std::shared_ptr<Pool>& pool, async::Executor& executor, Use use);

  // Fails the callers waiting for a connection, waits until every lease has ended, and
  // closes every connection. Later acquires fail. Safe to call more than once.
  void close();

  std::size_t open_connections() const;
  std::size_t idle_connections() const;
  const ConnectOptions& connect_options() const { return connect_; }
  const PoolOptions& options() const { return options_; }

 private:
  struct Idle {
    std::unique_ptr<Connection> connection;
    Clock::time_point opened_at;
    Clock::time_point idle_since;
  };

  Pool(ConnectOptions connect, PoolOptions options, Now now)
      : connect_(std::move(connect)), options_(options), now_(std::move(now)) {}

  void give_back(std::unique_ptr<Connection> connection, Clock::time_point opened_at);
  bool too_old(const Connection& connection, Clock::time_point opened_at,
               Clock::time_point now) const;
  // Moves the idle connections past their limits out of the pool (to be closed by the
  // caller once the mutex is released).
  void take_expired(Clock::time_point now, std::vector<std::unique_ptr<Connection>>& out);

  struct Queued {
    Clock::time_point since;
    Use use;
  };
  // Runs the first queued use, and queues itself again while uses are left.
  static void serve_next(const std::shared_ptr<Pool>& pool, async::Executor& executor);

  const ConnectOptions connect_;
  const PoolOptions options_;
  const Now now_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Idle> idle_;             // most recently given back last
  std::size_t open_ = 0;               // idle, lent, or being opened
  std::deque<std::uint64_t> waiting_;  // tickets of the callers waiting, in arrival order
  std::uint64_t next_ticket_ = 0;
  bool closed_ = false;

  std::mutex served_mutex_;
  std::deque<Queued> served_;
  bool serving_ = false;  // a serve_next() is queued or running
};

}  // namespace qel::runtime::sql
