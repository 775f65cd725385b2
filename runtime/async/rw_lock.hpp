// An asynchronous read-write lock around a value. A task asks for access with a continuation
// instead of blocking: when the lock is free the continuation runs at once on the caller's
// thread; otherwise it is queued and, when access is granted, posted to the executor. No
// thread ever sleeps waiting for the lock, so a caller on the main thread is never held up.
//
// Requests are served in arrival order: a writer waits for the readers before it, and
// readers that arrive after a waiting writer wait for that writer, so neither side starves.
// Consecutive readers at the head of the queue share the lock.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

#include "runtime/async/executor.hpp"

namespace qel::runtime::async {

// The queueing and granting, independent of the guarded value.
class RwLockCore {
 public:
  explicit RwLockCore(Executor& executor) : executor_(executor) {}

  // Runs `granted` once the access is held; the holder must call release() with the same
  // `exclusive` exactly once.
  void acquire(bool exclusive, Task granted);
  void release(bool exclusive);

  Executor& executor() const { return executor_; }

 private:
  struct Waiter {
    bool exclusive;
    Task granted;
  };

  bool available(bool exclusive) const {
    return exclusive ? (!writer_ && readers_ == 0) : !writer_;
  }

  Executor& executor_;
  std::mutex mutex_;
  std::size_t readers_ = 0;
  bool writer_ = false;
  std::deque<Waiter> waiters_;
};

// The lock must outlive its guards and every pending request; the executor must outlive the
// lock.
template <class T>
class AsyncRwLock {
 public:
  // Shared access; released when the guard is destroyed.
  class ReadGuard {
   public:
    ReadGuard(ReadGuard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    ReadGuard& operator=(ReadGuard&&) = delete;
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;
    ~ReadGuard() { unlock(); }

    const T& operator*() const { return lock_->value_; }
    const T* operator->() const { return &lock_->value_; }
    // Gives the access back before the guard goes out of scope.
    void unlock() {
      if (lock_ != nullptr) {
        std::exchange(lock_, nullptr)->core_.release(false);
      }
    }

   private:
    friend class AsyncRwLock;
    explicit ReadGuard(const AsyncRwLock* lock) : lock_(lock) {}
    const AsyncRwLock* lock_;
  };

  // Exclusive access; released when the guard is destroyed.
  class WriteGuard {
   public:
    WriteGuard(WriteGuard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    WriteGuard& operator=(WriteGuard&&) = delete;
    WriteGuard(const WriteGuard&) = delete;
    WriteGuard& operator=(const WriteGuard&) = delete;
    ~WriteGuard() { unlock(); }

    T& operator*() const { return lock_->value_; }
    T* operator->() const { return &lock_->value_; }
    void unlock() {
      if (lock_ != nullptr) {
        std::exchange(lock_, nullptr)->core_.release(true);
      }
    }

   private:
    friend class AsyncRwLock;
    explicit WriteGuard(AsyncRwLock* lock) : lock_(lock) {}
    AsyncRwLock* lock_;
  };

  template <class... Args>
  explicit AsyncRwLock(Executor& executor, Args&&... args)
      : core_(executor), value_(std::forward<Args>(args)...) {}
  AsyncRwLock(const AsyncRwLock&) = delete;
  AsyncRwLock& operator=(const AsyncRwLock&) = delete;
  ~AsyncRwLock() = default;

  void read(std::move_only_function<void(ReadGuard)> then) const {
    core_.acquire(false, [this, then = std::move(then)]() mutable { then(ReadGuard(this)); });
  }
  void write(std::move_only_function<void(WriteGuard)> then) {
    core_.acquire(true, [this, then = std::move(then)]() mutable { then(WriteGuard(this)); });
  }

  Executor& executor() const { return core_.executor(); }

 private:
  mutable RwLockCore core_;
  T value_;
};

}  // namespace qel::runtime::async
