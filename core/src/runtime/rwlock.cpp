#include "corvane/runtime/rwlock.hpp"

#include <pthread.h>

#include <new>
#include <vector>

namespace corvane::runtime {

namespace {
std::atomic<std::uint64_t> g_fork_generation{0};
std::mutex* g_reset_mutex = new std::mutex();

void on_fork_child() {
  // The mutex may have been held by a thread that does not exist in the child.
  g_reset_mutex = new (std::nothrow) std::mutex();
  g_fork_generation.fetch_add(1);
}

const bool g_fork_handler = [] {
  pthread_atfork(nullptr, nullptr, &on_fork_child);
  return true;
}();
}  // namespace

std::uint64_t AsyncRwLock::fork_generation() noexcept { return g_fork_generation.load(std::memory_order_acquire); }

AsyncRwLock::AsyncRwLock() noexcept : generation_(fork_generation()) { (void)g_fork_handler; }

void AsyncRwLock::reset_after_fork() noexcept {
  std::lock_guard<std::mutex> reset(*g_reset_mutex);
  const std::uint64_t now = fork_generation();
  if (generation_.load(std::memory_order_relaxed) == now) return;  // another thread did it
  // The parent's mutex state is meaningless here (a parent thread may have held it).
  new (&m_) std::mutex();
  // The parent's waiters belong to a runtime whose threads are gone: their handlers
  // are neither run nor destroyed (destroying one would touch that runtime).
  for (auto& w : queue_) (void)w.done.release();
  queue_.clear();
  readers_ = 0;
  writer_ = false;
  generation_.store(now, std::memory_order_release);
}

void AsyncRwLock::grant_locked(std::unique_lock<std::mutex>& l) {
  std::vector<std::unique_ptr<Completion>> ready;
  while (!queue_.empty() && !writer_) {
    Waiter& w = queue_.front();
    if (w.exclusive) {
      if (readers_ > 0) break;
      writer_ = true;
    } else {
      ++readers_;
    }
    ready.push_back(std::move(w.done));
    queue_.pop_front();
  }
  l.unlock();
  for (auto& c : ready) c->complete({});
}

void AsyncRwLock::unlock_shared() {
  after_fork_check();
  std::unique_lock<std::mutex> l(m_);
  if (readers_ > 0) --readers_;
  grant_locked(l);
}

void AsyncRwLock::unlock() {
  after_fork_check();
  std::unique_lock<std::mutex> l(m_);
  writer_ = false;
  grant_locked(l);
}

void AsyncRwLock::cancel_waiter(std::uint64_t id) {
  after_fork_check();
  std::unique_lock<std::mutex> l(m_);
  std::unique_ptr<Completion> cancelled;
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    if (it->id == id) {
      cancelled = std::move(it->done);
      queue_.erase(it);
      break;
    }
  }
  // Removing a writer from the head may let the readers behind it in.
  grant_locked(l);
  if (cancelled) cancelled->complete(asio::error::operation_aborted);
}

}  // namespace corvane::runtime
