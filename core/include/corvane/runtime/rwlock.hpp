// AsyncRwLock: a reader-writer lock for coroutines that suspends the waiting task
// instead of blocking its thread.
//
// Waiters are served first come, first served: a writer that queues behind readers
// waits for them, and readers that queue behind a writer wait for it, so neither kind
// starves. A waiting acquisition honours asio per-operation cancellation: cancelling
// it removes the waiter and completes it with asio::error::operation_aborted.
//
// Use the guard coroutines:
//   auto g = co_await lock.shared();     // or lock.exclusive()
// The guard releases the lock when it goes out of scope, also when the coroutine
// unwinds because it was cancelled.
//
// Thread-safety: every member may be called from any thread. The lock must outlive
// every coroutine that waits on it or holds one of its guards.
//
// Fork: a forked child has none of the parent's runtime threads, so the waiters and
// holders the lock records belong to coroutines that will never run again. The
// first use of a lock in the child finds the process's fork generation changed and
// starts over unlocked with no waiters (the parent's waiters are leaked, never run).
// The data the lock protects is inherited as it was at the fork; a change that a
// parent thread had under way at that instant may be half done.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/system_executor.hpp>
#include <asio/use_awaitable.hpp>

namespace corvane::runtime {

class AsyncRwLock {
 public:
  class Guard {
   public:
    Guard() = default;
    Guard(AsyncRwLock* lock, bool exclusive) : lock_(lock), exclusive_(exclusive) {}
    Guard(Guard&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)), exclusive_(o.exclusive_) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        release();
        lock_ = std::exchange(o.lock_, nullptr);
        exclusive_ = o.exclusive_;
      }
      return *this;
    }
    ~Guard() { release(); }
    void release() noexcept {
      if (!lock_) return;
      if (exclusive_) lock_->unlock(); else lock_->unlock_shared();
      lock_ = nullptr;
    }

   private:
    AsyncRwLock* lock_ = nullptr;
    bool exclusive_ = false;
  };

  AsyncRwLock() noexcept;
  AsyncRwLock(const AsyncRwLock&) = delete;
  AsyncRwLock& operator=(const AsyncRwLock&) = delete;

  asio::awaitable<Guard> shared();
  asio::awaitable<Guard> exclusive();

  // Completion signature void(std::error_code). The handler is always invoked through
  // its associated executor, never inside this call.
  template <class Token>
  auto async_acquire(bool exclusive, Token&& token) {
    return asio::async_initiate<Token, void(std::error_code)>(
        [this, exclusive](auto handler) { initiate(exclusive, std::move(handler)); }, token);
  }

  void unlock_shared();
  void unlock();

 private:
  // Type-erased, move-only completion (std::move_only_function is C++23).
  struct Completion {
    virtual ~Completion() = default;
    virtual void complete(std::error_code ec) = 0;  // posts the handler; call once
  };
  template <class Handler>
  struct CompletionImpl final : Completion {
    explicit CompletionImpl(Handler h) : handler(std::move(h)) {}
    void complete(std::error_code ec) override {
      auto ex = asio::get_associated_executor(handler, asio::system_executor());
      asio::post(ex, [h = std::move(handler), ec]() mutable {
        // Our cancellation handler refers to this lock; it must not outlive the wait
        // (the slot belongs to the waiting operation, which runs on this executor,
        // so clearing it here cannot race with an emit).
        auto slot = asio::get_associated_cancellation_slot(h);
        if (slot.is_connected()) slot.clear();
        std::move(h)(ec);
      });
    }
    Handler handler;
  };
  struct Waiter {
    std::uint64_t id;
    bool exclusive;
    std::unique_ptr<Completion> done;
  };

  template <class Handler>
  void initiate(bool exclusive, Handler handler) {
    after_fork_check();
    auto slot = asio::get_associated_cancellation_slot(handler);
    std::unique_lock<std::mutex> l(m_);
    const std::uint64_t id = ++next_id_;
    if (slot.is_connected()) {
      slot.assign([this, id](asio::cancellation_type) { cancel_waiter(id); });
    }
    queue_.push_back(Waiter{id, exclusive, std::make_unique<CompletionImpl<Handler>>(std::move(handler))});
    grant_locked(l);
  }

  void cancel_waiter(std::uint64_t id);
  // Starts over when the process forked since this lock was last used.
  void after_fork_check() noexcept {
    if (generation_.load(std::memory_order_acquire) != fork_generation()) [[unlikely]] reset_after_fork();
  }
  void reset_after_fork() noexcept;
  static std::uint64_t fork_generation() noexcept;
  // Grants the lock to waiters at the head of the queue while compatible; releases
  // `l` before posting completions.
  void grant_locked(std::unique_lock<std::mutex>& l);

  std::mutex m_;
  std::deque<Waiter> queue_;
  std::uint64_t next_id_ = 0;
  std::size_t readers_ = 0;
  bool writer_ = false;
  std::atomic<std::uint64_t> generation_;
};

inline asio::awaitable<AsyncRwLock::Guard> AsyncRwLock::shared() {
  co_await async_acquire(false, asio::use_awaitable);
  co_return Guard(this, false);
}

inline asio::awaitable<AsyncRwLock::Guard> AsyncRwLock::exclusive() {
  co_await async_acquire(true, asio::use_awaitable);
  co_return Guard(this, true);
}

}  // namespace corvane::runtime
