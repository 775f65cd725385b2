/*
 * Lends connections to one database file. acquire() serves callers in arrival order through a
 * ticket queue under mutex_: only the head may take an idle connection or open a new one, while
 * the others wait on changed_ until their deadline. open_ counts lent and idle connections alike.
 * Leases return connections through give_back(), which closes old ones and prunes idle ones, and
 * close() waits until every lent connection is back. serve() and serve_next() feed queued uses
 * with the outcome of acquire(), on an executor.
 */
#include "runtime/sql/pool.hpp"

#include <algorithm>

#include "runtime/sql/errors.hpp"

namespace qel::runtime::sql {

Pool::Lease::~Lease() {
  if (pool_ != nullptr) {
    pool_->give_back(std::move(connection_), opened_at_);
  }
}

Result<std::shared_ptr<Pool>> Pool::open(ConnectOptions connect, PoolOptions options, Now now) {
  if (options.max_connections == 0) {
    return fail("a pool needs at least one connection");
  }
  if (options.min_connections > options.max_connections) {
    return fail("a pool's minimum connections exceed its maximum");
  }
  std::shared_ptr<Pool> pool(new Pool(std::move(connect), options, std::move(now)));
  // At least one connection is opened even when min_connections is 0, so a file that is not a
  // database fails here rather than at first use.
  const std::size_t initial = std::max<std::size_t>(options.min_connections, 1);
  for (std::size_t count = 0; count < initial; ++count) {
    auto connection = Connection::open(pool->connect_);
    if (!connection) {
      return fail(connection.error());
    }
    const auto at = pool->now_();
    const std::scoped_lock lock(pool->mutex_);
    pool->idle_.push_back({std::move(*connection), at, at});
    ++pool->open_;
  }
  return pool;
}

std::shared_ptr<Pool> Pool::opening(ConnectOptions connect, PoolOptions options, Now now) {
  std::shared_ptr<Pool> pool(new Pool(std::move(connect), options, std::move(now)));
  // open_ starts at 1 so that acquire() and close() count the connection still being opened;
  // close() waits until finish_opening() returns it or gives up.
  pool->open_ = 1;  // the connection finish_opening() opens, lent out until then
  return pool;
}

Result<> Pool::finish_opening() {
  auto connection = Connection::open(connect_);
  if (!connection) {
    const std::scoped_lock lock(mutex_);
    --open_;
    closed_ = true;
    changed_.notify_all();
    return fail(connection.error());
  }
  give_back(std::move(*connection), now_());
  return {};
}

Pool::~Pool() {
  close();
}

bool Pool::too_old(const Connection& connection, Clock::time_point opened_at,
                   Clock::time_point now) const {
  return options_.max_lifetime.has_value() && now - opened_at >= *options_.max_lifetime &&
         !connection.in_transaction();
}

void Pool::take_expired(Clock::time_point now, std::vector<std::unique_ptr<Connection>>& out) {
  // Oldest idle first, so that the most recently used connections (warm caches) stay.
  for (auto it = idle_.begin(); it != idle_.end();) {
    // Idle retirement keeps min_connections open: with a minimum of 2 and three open, one goes per
    // pass, since open_ drops as each is taken. Expiry through too_old ignores the minimum.
    const bool idle_too_long =
        options_.idle_timeout.has_value() && now - it->idle_since >= *options_.idle_timeout &&
        open_ > options_.min_connections && !it->connection->in_transaction();
    if (idle_too_long || too_old(*it->connection, it->opened_at, now)) {
      out.push_back(std::move(it->connection));
      it = idle_.erase(it);
      --open_;
    } else {
      ++it;
    }
  }
}

Result<Pool::Lease> Pool::acquire() {
  const auto deadline = Clock::now() + options_.acquire_timeout;
  std::vector<std::unique_ptr<Connection>> expired;  // closed after the mutex is released
  std::unique_lock lock(mutex_);
  // Waiters recheck on each wakeup whether their ticket has reached the front, so connections go
  // to callers in arrival order.
  const std::uint64_t ticket = next_ticket_++;
  waiting_.push_back(ticket);
  const auto leave_queue = [&] {
    waiting_.erase(std::find(waiting_.begin(), waiting_.end(), ticket));
    changed_.notify_all();
  };
  for (;;) {
    if (closed_) {
      leave_queue();
      return fail(std::string(errors::kPoolClosed));
    }
    if (waiting_.front() == ticket) {
      // The dropped connections stay in `expired`, which is declared before `lock` and so is
      // destroyed after the lock is released on return.
      take_expired(now_(), expired);
      if (!idle_.empty()) {
        Idle idle = std::move(idle_.back());
        idle_.pop_back();
        leave_queue();
        return Lease(this, std::move(idle.connection), idle.opened_at);
      }
      if (open_ < options_.max_connections) {
        // The slot is reserved before unlocking, so other callers cannot pass max_connections
        // while this one opens the file outside the lock.
        ++open_;
        leave_queue();
        lock.unlock();
        expired.clear();
        auto connection = Connection::open(connect_);
        if (!connection) {
          lock.lock();
          --open_;
          changed_.notify_all();
          return fail(connection.error());
        }
        return Lease(this, std::move(*connection), now_());
      }
    }
    if (Clock::now() >= deadline) {
      leave_queue();
      return fail(std::string(errors::kPoolTimedOut));
    }
    changed_.wait_until(lock, deadline);
  }
}

void Pool::serve(const std::shared_ptr<Pool>& pool, async::Executor& executor, Use use) {
  {
    const std::scoped_lock lock(pool->served_mutex_);
    pool->served_.push_back({Clock::now(), std::move(use)});
    // Only a use that finds serving_ false starts draining; later uses just queue, so one pool is
    // drained by one loop at a time.
    if (std::exchange(pool->serving_, true)) {
      return;
    }
  }
  serve_next(pool, executor);
}

void Pool::serve_next(const std::shared_ptr<Pool>& pool, async::Executor& executor) {
  // A few uses per turn save a hop each when calls pile up; then the executor's other work,
  // and other pools, get their turn.
  constexpr int kUsesPerTurn = 16;
  for (int served = 0; served < kUsesPerTurn; ++served) {
    Queued next;
    {
      const std::scoped_lock lock(pool->served_mutex_);
      if (pool->served_.empty()) {
        pool->serving_ = false;
        return;
      }
      next = std::move(pool->served_.front());
      pool->served_.pop_front();
    }
    // A use that already waited in this queue for acquire_timeout fails at once rather than
    // waiting again.
    if (Clock::now() - next.since >= pool->options_.acquire_timeout) {
      next.use(fail(std::string(errors::kPoolTimedOut)));
    } else {
      next.use(pool->acquire());
    }
  }
  {
    const std::scoped_lock lock(pool->served_mutex_);
    if (pool->served_.empty()) {
      pool->serving_ = false;
      return;
    }
  }
  executor.post([pool, &executor] { serve_next(pool, executor); });
}

void Pool::give_back(std::unique_ptr<Connection> connection, Clock::time_point opened_at) {
  std::vector<std::unique_ptr<Connection>> expired;  // closed after the mutex is released
  const auto now = now_();
  const std::scoped_lock lock(mutex_);
  // After close, a returned connection is closed, and the decrement with notify_all lets close()
  // see open_ reach the idle count.
  if (closed_ || too_old(*connection, opened_at, now)) {
    expired.push_back(std::move(connection));
    --open_;
  } else {
    idle_.push_back({std::move(connection), opened_at, now});
    take_expired(now, expired);
  }
  changed_.notify_all();
}

void Pool::close() {
  std::vector<Idle> idle;
  {
    std::unique_lock lock(mutex_);
    closed_ = true;
    changed_.notify_all();
    // Waits until every lent connection is back; the idle ones are moved out and destroyed once
    // `idle` leaves scope, after the lock is released.
    changed_.wait(lock, [this] { return open_ == idle_.size(); });
    idle = std::move(idle_);
    idle_.clear();
    open_ = 0;
  }
}

std::size_t Pool::open_connections() const {
  const std::scoped_lock lock(mutex_);
  return open_;
}

std::size_t Pool::idle_connections() const {
  const std::scoped_lock lock(mutex_);
  return idle_.size();
}

}  // namespace qel::runtime::sql
