// The borrow rule of library objects.
//
// Every method borrows its object for the length of the call: exclusively when it
// changes the object, shared otherwise. State is read and written with the
// interpreter lock held, but blocking calls release the lock while they wait, so a
// borrow can be held by a thread that is not running. Two cases follow:
//
//   - re-entry on the same thread (a Python callback - a __str__, a hook, a tool -
//     calling back into an object an unfinished call of that thread holds) fails at
//     once with RuntimeError "Already borrowed" (it wanted the object exclusively) or
//     "Already mutably borrowed" (it wanted to read while a change runs);
//   - a conflict with a call on another thread waits, with the lock released, until
//     the object is free (on the main thread Ctrl-C interrupts the wait).
//
// Guards are released on the thread that took them, in reverse order (they live in
// the binding function's frame); never keep one in a coroutine.
#pragma once

#include "errors.hpp"

namespace corvane::py {

class BorrowFlag;

namespace borrow_detail {
// The flags the calling thread holds, innermost last. Deeper nesting than the
// array only counts, and then every conflict is taken for re-entry.
struct Held {
  static constexpr int kSlots = 32;
  const BorrowFlag* flags[kSlots];
  int depth = 0;
};
Held& held() noexcept;
inline void push(const BorrowFlag* f) noexcept {
  Held& h = held();
  if (h.depth < Held::kSlots) h.flags[h.depth] = f;
  ++h.depth;
}
inline void pop() noexcept { --held().depth; }
}  // namespace borrow_detail

class BorrowFlag {
 public:
  class Guard {
   public:
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { flag_->release(exclusive_); }

   private:
    friend class BorrowFlag;
    Guard(const BorrowFlag* f, bool exclusive) : flag_(f), exclusive_(exclusive) {}
    const BorrowFlag* flag_;
    bool exclusive_;
  };

  BorrowFlag() = default;
  // A copied object starts unborrowed, whatever the state of its source.
  BorrowFlag(const BorrowFlag&) noexcept {}
  BorrowFlag& operator=(const BorrowFlag&) noexcept { return *this; }

  [[nodiscard]] Guard shared() const {
    if (state_ < 0) [[unlikely]] wait_or_raise(false);
    ++state_;
    borrow_detail::push(this);
    return Guard(this, false);
  }
  [[nodiscard]] Guard exclusive() const {
    if (state_ != 0) [[unlikely]] wait_or_raise(true);
    state_ = -1;
    borrow_detail::push(this);
    return Guard(this, true);
  }

 private:
  void release(bool exclusive) const noexcept {
    if (exclusive) state_ = 0; else --state_;
    borrow_detail::pop();
    if (waiters_ > 0 && state_ == 0) [[unlikely]] wake();
  }
  // Raises the re-entry error when this thread holds the flag, else waits (lock
  // released) until the wanted borrow is possible.
  void wait_or_raise(bool exclusive) const;
  static void wake() noexcept;

  // > 0: that many shared borrows; -1: one exclusive borrow.
  mutable int state_ = 0;
  // Threads waiting for this flag on another thread.
  mutable int waiters_ = 0;
};

}  // namespace corvane::py
