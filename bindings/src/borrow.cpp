/*
 * Implements the slow path of BorrowFlag: the per-thread record of held flags, the re-entry test,
 * and a wait that releases the interpreter lock until another thread frees the flag. shared() and
 * exclusive() call wait_or_raise only when their fast check fails, and release() calls wake() once
 * a flag with waiters is free.
 */
#include "borrow.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "gil.hpp"

namespace corvane::py {

namespace borrow_detail {
Held& held() noexcept {
  // thread_local gives each thread its own list.
  thread_local Held h;
  return h;
}
}  // namespace borrow_detail

namespace {
// One wake-up channel for every flag: waits are rare, and a waiter re-checks its
// own flag after each wake-up.
std::mutex g_m;
std::condition_variable g_cv;
std::uint64_t g_generation = 0;  // guarded by g_m

bool held_here(const BorrowFlag* f) noexcept {
  const borrow_detail::Held& h = borrow_detail::held();
  if (h.depth > borrow_detail::Held::kSlots) return true;
  for (int i = 0; i < h.depth; ++i) {
    if (h.flags[i] == f) return true;
  }
  return false;
}
}  // namespace

void BorrowFlag::wake() noexcept {
  std::lock_guard<std::mutex> l(g_m);
  ++g_generation;
  g_cv.notify_all();
}

void BorrowFlag::wait_or_raise(bool exclusive) const {
  gil::arm();
  const bool main = gil::on_main_thread();
  for (;;) {
    if (exclusive ? state_ == 0 : state_ >= 0) return;
    if (held_here(this)) raise_runtime_error(exclusive ? "Already borrowed" : "Already mutably borrowed");
    std::uint64_t seen;
    {
      std::lock_guard<std::mutex> l(g_m);
      seen = g_generation;
    }
    ++waiters_;
    // waiters_ rose first so the holder's release calls wake; dropping the lock lets that holder
    // run.
    PyThreadState* ts = PyEval_SaveThread();
    {
      std::unique_lock<std::mutex> l(g_m);
      // seen was read before waiting, so a wake in between is not lost; the timeout re-checks
      // anyway.
      g_cv.wait_for(l, std::chrono::milliseconds(100), [&] { return g_generation != seen; });
    }
    gil::restore(ts, main);
    --waiters_;
    if (main && PyErr_CheckSignals() != 0) throw nb::python_error();
  }
}

}  // namespace corvane::py
