// The async runtime: the worker pool and the asynchronous read-write lock.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/async/rw_lock.hpp"
#include "runtime/async/thread_pool.hpp"

namespace qel::runtime::async {
namespace {

// The pool is destroyed when the inner scope closes, and the test expects that by then all 100
// outer tasks ran and so did the 100 tasks they posted from inside workers, even though those can
// reach the queue after destruction has begun.
TEST(ThreadPool, RunsEveryTaskIncludingThoseQueuedWhileShuttingDown) {
  std::atomic<int> ran = 0;
  {
    ThreadPool pool(3);
    for (int index = 0; index < 100; ++index) {
      pool.post([&pool, &ran] {
        ++ran;
        // Posting from inside a running task is what can put a task in the queue while the pool is
        // already being torn down.
        pool.post([&ran] { ++ran; });
      });
    }
  }
  // ran is read only after the pool is gone, so 200 (100 outer plus 100 inner) shows that
  // destruction waited for every queued task.
  EXPECT_EQ(ran.load(), 200);
}

TEST(ThreadPool, SubmitAnswersThroughAFuture) {
  ThreadPool pool(2);
  // The test expects submit to carry the callable's return value through a future, and get blocks
  // the test thread until a worker has run it.
  EXPECT_EQ(submit(pool, [] { return 6 * 7; }).get(), 42);
}

// A lock whose requests are observed: the test holds guards and releases them itself.
struct Journal {
  // The mutex guards entries because granted callbacks note from pool worker threads while the
  // test thread takes snapshots.
  std::mutex mutex;
  std::vector<std::string> entries;
  void note(std::string entry) {
    const std::scoped_lock lock(mutex);
    entries.push_back(std::move(entry));
  }
  // Returns a copy taken under the lock, so the caller compares it without holding the mutex.
  std::vector<std::string> snapshot() {
    const std::scoped_lock lock(mutex);
    return entries;
  }
};

TEST(AsyncRwLock, ReadersShareAndRequestsAreServedInArrivalOrderWithoutBlockingTheCaller) {
  ThreadPool pool(2);
  AsyncRwLock<int> lock(pool, 0);
  Journal journal;

  std::promise<AsyncRwLock<int>::ReadGuard> first_reader;
  // The guard is moved out of the callback into the promise, so the test thread keeps the read
  // lock after the callback returns, until it calls unlock.
  lock.read([&](auto guard) { first_reader.set_value(std::move(guard)); });
  auto held = first_reader.get_future().get();

  std::promise<AsyncRwLock<int>::ReadGuard> second_reader;
  lock.read([&](auto guard) { second_reader.set_value(std::move(guard)); });
  auto shared = second_reader.get_future().get();  // granted while the first is held

  std::promise<void> writer_done;
  std::promise<void> late_reader_done;
  // Both calls return at once although neither can be granted yet.
  lock.write([&](auto guard) {
    journal.note("writer");
    *guard = 7;
    writer_done.set_value();
  });
  lock.read([&](auto guard) {
    journal.note("late reader saw " + std::to_string(*guard));
    late_reader_done.set_value();
  });
  // Neither queued callback may have run: the writer must wait for both readers, and the late
  // reader, queued behind the writer, must not jump ahead just because readers already share the
  // lock.
  EXPECT_TRUE(journal.snapshot().empty());

  held.unlock();
  EXPECT_TRUE(journal.snapshot().empty());  // the second reader still holds the lock
  shared.unlock();
  // Releasing the last reader grants the writer, and only then the late reader, which must
  // therefore see 7 and come second in the journal.
  writer_done.get_future().get();
  late_reader_done.get_future().get();
  EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"writer", "late reader saw 7"}));
}

TEST(AsyncRwLock, WritersAreExclusiveUnderContention) {
  // value and copy are incremented by separate statements, so a reader granted while a writer runs
  // could see them differ.
  struct Counter {
    long value = 0;
    long copy = 0;  // always equal to value outside a writer
  };
  ThreadPool pool(4);
  AsyncRwLock<Counter> lock(pool);
  constexpr int kRequests = 2000;
  // Counted down once by each granted callback, so wait returns only after all 2000 requests were
  // served.
  std::latch finished(kRequests);
  std::atomic<int> torn_reads = 0;
  for (int index = 0; index < kRequests; ++index) {
    // Requests are made from pool workers, so calls to read and write race with each other and
    // with callbacks already granted.
    pool.post([&, index] {
      if (index % 3 == 0) {
        lock.read([&](auto guard) {
          if (guard->value != guard->copy) {
            ++torn_reads;
          }
          finished.count_down();
        });
      } else {
        lock.write([&](auto guard) {
          ++guard->value;
          ++guard->copy;
          finished.count_down();
        });
      }
    });
  }
  finished.wait();
  std::promise<long> value;
  lock.read([&](auto guard) { value.set_value(guard->value); });
  EXPECT_EQ(torn_reads.load(), 0);
  // Indices divisible by 3 are reads: 0, 3, …, 1998 gives (2000 + 2) / 3 = 667 of them, leaving
  // 1333 writes, each adding 1.
  EXPECT_EQ(value.get_future().get(), kRequests - (kRequests + 2) / 3);
}

}  // namespace
}  // namespace qel::runtime::async
