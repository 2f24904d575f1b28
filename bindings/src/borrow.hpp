// The borrow rule of library objects.
//
// Every method borrows its object for the length of the call: exclusively when it
// changes the object, shared otherwise. The lock is held throughout a call (or
// re-taken before the borrow is released), so a conflict can only come from a call
// that re-enters an object an unfinished call still holds, typically a Python
// callback (a __str__, a hook, a tool) calling back into it. The re-entering call
// fails at once with RuntimeError "Already borrowed" (it wanted the object
// exclusively) or "Already mutably borrowed" (it wanted to read while a change runs).
//
// Thread-safety: state is read and written only with the interpreter lock held.
#pragma once

#include "errors.hpp"

namespace corvane::py {

class BorrowFlag {
 public:
  class Guard {
   public:
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (exclusive_) flag_->state_ = 0; else --flag_->state_;
    }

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
    if (state_ < 0) raise_runtime_error("Already mutably borrowed");
    ++state_;
    return Guard(this, false);
  }
  [[nodiscard]] Guard exclusive() const {
    if (state_ != 0) raise_runtime_error("Already borrowed");
    state_ = -1;
    return Guard(this, true);
  }

 private:
  // > 0: that many shared borrows; -1: one exclusive borrow.
  mutable int state_ = 0;
};

}  // namespace corvane::py
