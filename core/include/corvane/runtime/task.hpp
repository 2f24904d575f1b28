// Starting coroutines on a runtime with a way to cancel them, and waiting for them
// from a thread that is not part of the runtime.
//
// spawn() runs an asio::awaitable on its own strand and returns a CancelHandle.
// Cancelling emits a terminal cancellation on that strand, so the coroutine is
// abandoned at its next suspension point (an operation that supports cancellation
// completes at once with operation_aborted; any other await throws when it resumes).
// A cancel that arrives after the coroutine finished does nothing.
//
// block_on() spawns and waits on the calling thread, calling `interrupted` (when
// given) about every 100 ms; when it answers true the operation is cancelled and block_on returns once
// the coroutine has unwound. It must not be called from a worker of the same runtime.
//
// Thread-safety: CancelHandle::cancel may be called from any thread, any number of times.
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

namespace corvane::runtime {

namespace detail {
struct TaskState {
  explicit TaskState(asio::any_io_executor ex) : strand(asio::make_strand(std::move(ex))) {}
  asio::strand<asio::any_io_executor> strand;
  asio::cancellation_signal signal;
  bool done = false;  // touched only on the strand
};
}  // namespace detail

class CancelHandle {
 public:
  CancelHandle() = default;
  // A handle for a task that will run on a new strand of `ex`; start() launches it.
  // Splitting the two lets a caller publish the handle before the task can finish.
  static CancelHandle create(asio::any_io_executor ex) {
    return CancelHandle(std::make_shared<detail::TaskState>(std::move(ex)));
  }

  // Runs `op` on the handle's strand. `on_done` is called exactly once on that strand:
  // `on_done(std::exception_ptr, T)` for a value-returning coroutine, or
  // `on_done(std::exception_ptr)` for awaitable<void>. The exception pointer is set
  // when the coroutine threw, including the operation_aborted of a cancellation.
  // T must be default-constructible (asio passes T{} alongside an exception).
  template <class T, class OnDone>
  void start(asio::awaitable<T> op, OnDone on_done) const {
    auto st = s_;
    auto slot = st->signal.slot();
    if constexpr (std::is_void_v<T>) {
      asio::co_spawn(st->strand, std::move(op),
                     asio::bind_cancellation_slot(slot, [st, f = std::move(on_done)](std::exception_ptr e) mutable {
                       st->done = true;
                       f(e);
                     }));
    } else {
      asio::co_spawn(st->strand, std::move(op),
                     asio::bind_cancellation_slot(slot, [st, f = std::move(on_done)](std::exception_ptr e, T v) mutable {
                       st->done = true;
                       f(e, std::move(v));
                     }));
    }
  }

  void cancel() const {
    if (!s_) return;
    asio::post(s_->strand, [s = s_] {
      if (!s->done) s->signal.emit(asio::cancellation_type::all);
    });
  }

 private:
  explicit CancelHandle(std::shared_ptr<detail::TaskState> s) : s_(std::move(s)) {}
  std::shared_ptr<detail::TaskState> s_;
};

// create() and start() in one step.
template <class T, class OnDone>
CancelHandle spawn(asio::any_io_executor ex, asio::awaitable<T> op, OnDone on_done) {
  CancelHandle h = CancelHandle::create(std::move(ex));
  h.start(std::move(op), std::move(on_done));
  return h;
}

// Outcome of block_on: `error` is set when the coroutine threw (a cancellation after
// an interrupt included); `interrupted` tells that `interrupted()` asked to stop.
template <class T>
struct Blocked {
  std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
  std::exception_ptr error;
  bool interrupted = false;
};

template <class T>
Blocked<T> block_on(asio::any_io_executor ex, asio::awaitable<T> op, const std::function<bool()>& interrupted,
                    std::chrono::milliseconds poll = std::chrono::milliseconds(100)) {
  struct Shared {
    std::mutex m;
    std::condition_variable cv;
    bool finished = false;
    Blocked<T> out;
  };
  auto sh = std::make_shared<Shared>();
  CancelHandle handle;
  if constexpr (std::is_void_v<T>) {
    handle = spawn(std::move(ex), std::move(op), [sh](std::exception_ptr e) {
      std::lock_guard<std::mutex> l(sh->m);
      sh->out.error = e;
      sh->out.value = !e;
      sh->finished = true;
      sh->cv.notify_all();
    });
  } else {
    handle = spawn(std::move(ex), std::move(op), [sh](std::exception_ptr e, T v) {
      std::lock_guard<std::mutex> l(sh->m);
      sh->out.error = e;
      if (!e) sh->out.value.emplace(std::move(v));
      sh->finished = true;
      sh->cv.notify_all();
    });
  }
  std::unique_lock<std::mutex> l(sh->m);
  if (!interrupted) {
    sh->cv.wait(l, [&] { return sh->finished; });
    return std::move(sh->out);
  }
  bool cancelled = false;
  while (!sh->finished) {
    if (cancelled) {
      sh->cv.wait(l, [&] { return sh->finished; });
      break;
    }
    if (sh->cv.wait_for(l, poll, [&] { return sh->finished; })) break;
    l.unlock();
    const bool stop = interrupted && interrupted();
    l.lock();
    if (stop && !sh->finished) {
      cancelled = true;
      sh->out.interrupted = true;
      handle.cancel();
    } else if (stop) {
      sh->out.interrupted = true;
    }
  }
  return std::move(sh->out);
}

}  // namespace corvane::runtime
