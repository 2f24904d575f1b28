// The asyncio bridge and blocking waits.
//
// spawn(): the asynchronous methods of the library. Called with the interpreter lock
// held, after the arguments were converted. It takes the running loop of the calling
// thread (RuntimeError "no running event loop" when there is none), creates a Future
// on it, copies the caller's context variables and starts the coroutine on the shared
// runtime. Cancelling the Future cancels the coroutine at its next suspension point.
//
// Results travel back without the runtime thread taking the interpreter lock: the
// finished coroutine's C++ value is queued on a per-loop channel and the loop is woken
// through an eventfd it watches (loop.add_reader). The loop thread then converts the
// value to Python, in the caller's copied context, and a small Python function sets
// the Future's outcome (asyncio runs Python code there; a daemon thread ended inside
// it during finalisation must not be unwinding through C++ frames).
// Loops that cannot watch a descriptor get the classic path: the runtime thread takes
// the lock through gil::GilGuard, converts, and loop.call_soon_threadsafe(...).
//
// The Future and the context of a queued result are held by a dict that the loop's
// reader callback refers to, never by C++ alone, so a loop dropped without close()
// forms a cycle the garbage collector sees and frees. The Future's own state decides
// its fate: a result (or error) for a Future that is not done resolves it, whatever
// the error is; one for a Future already done (cancelled) is dropped.
//
// A result whose loop is gone is destroyed on the runtime thread without the lock
// when nothing in it is a Python object (the usual case), else handed to a thread
// that holds the lock (gil::defer); nothing touches the interpreter once it shuts down.
//
// block_on(): synchronous methods whose core operation is asynchronous. The lock is
// released while waiting, so other Python threads run and runtime threads may call
// back into Python. On the main thread signals are checked about every 100 ms and an
// exception from a signal handler (Ctrl-C) cancels the operation and is raised once
// it has unwound; other threads cannot receive signals and just wait. A thread other
// than the main one that finishes waiting after the interpreter began to shut down
// never takes the lock again (it is parked until the process ends). Called on a
// runtime worker thread, block_on raises RuntimeError instead of deadlocking.
#pragma once

#include <Python.h>

#include <exception>
#include <memory>
#include <optional>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include <asio/awaitable.hpp>
#include <asio/error.hpp>
#include <nanobind/nanobind.h>

#include "corvane/runtime/runtime.hpp"
#include "corvane/runtime/task.hpp"
#include "errors.hpp"
#include "gil.hpp"

namespace corvane::py::bridge {

namespace nb = nanobind;

// True once the interpreter is shutting down: runtime threads must not touch it.
bool interpreter_finalizing() noexcept;

// The Python exception object for a failed coroutine (a C++ exception escaping a
// core coroutine is an internal failure: RuntimeError with its text).
nb::object exception_object(std::exception_ptr e);

// True when `e` is the operation_aborted of a cancellation.
bool is_cancellation(std::exception_ptr e) noexcept;

// The shared runtime's executor; raises RuntimeError when it cannot start.
asio::any_io_executor shared_executor();

namespace detail {

class LoopChannel;

// The Python side of one pending awaitable. On the fast path it is only a key into
// the loop's dict of pending Futures; on the classic path it owns its loop, Future
// and context through gil::Ref, which may be dropped on any thread.
struct Pending {
  std::uint64_t id = 0;                  // fast path: key in the loop's pending dict
  std::shared_ptr<LoopChannel> channel;  // fast path
  gil::Ref fut, ctx, loop;               // classic path only
};

// A coroutine on its way to the loop thread: created with the lock held when the
// coroutine starts, completed on a runtime thread.
class Delivery {
 public:
  explicit Delivery(Pending p) : pending(std::move(p)) {}
  virtual ~Delivery() = default;
  // The result as a new reference; throws nb::python_error to reject the Future.
  virtual nb::object convert() = 0;
  // True when destroying this object releases Python references (lock needed).
  virtual bool owns_python() const noexcept = 0;

  Pending pending;
  std::exception_ptr error;
};

// Destroys a delivery on any thread: at once when that is safe without the lock,
// else on a thread that holds it (leaked once the interpreter shuts down).
struct DeliveryDeleter {
  void operator()(Delivery* d) const noexcept;
};
using DeliveryPtr = std::unique_ptr<Delivery, DeliveryDeleter>;

// The coroutine's value (absent until it finished, and after a failure; nothing for
// awaitable<void>) with the conversion that turns it into Python.
template <class T, class ToPy>
class DeliveryOf final : public Delivery {
 public:
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, std::optional<T>>;
  DeliveryOf(Pending p, ToPy f) : Delivery(std::move(p)), to_py_(std::move(f)) {}
  void set(Value v) { value_ = std::move(v); }
  nb::object convert() override {
    if constexpr (std::is_void_v<T>) {
      return nb::object(to_py_());
    } else {
      return nb::object(to_py_(std::move(*value_)));
    }
  }
  bool owns_python() const noexcept override {
    // A conversion that captures nothing (a function, a plain lambda) or only plain
    // values can be destroyed anywhere; anything else might hold a Python object.
    return static_cast<bool>(pending.fut) || !std::is_trivially_destructible_v<ToPy>;
  }

 private:
  Value value_{};
  ToPy to_py_;
};

// Takes the running loop, creates the Future and copies the context (lock held).
// Returns the Pending and the Future.
std::pair<Pending, nb::object> begin();
// Arranges for `cancel` to run when `fut` is cancelled (lock held).
void on_cancel(nb::handle fut, runtime::CancelHandle cancel);
// Sends a finished coroutine to its loop; called on a runtime thread without the lock.
void send(DeliveryPtr d) noexcept;

// block_on's halves around the wait (lock held before, re-taken after).
void check_blocking_allowed();
PyThreadState* release_for_wait() noexcept;
void reacquire_after_wait(PyThreadState* ts, bool main) noexcept;

}  // namespace detail

// Starts `op` on the shared runtime and returns its asyncio Future. `to_py` turns the
// coroutine's value into a Python object (`to_py()` for awaitable<void>) and may
// throw nb::python_error to reject the Future instead. It runs on the loop thread (or,
// on the classic path, on a runtime thread) with the lock held. `to_py` may capture
// what it needs, Python objects included: the bridge destroys it with the lock held.
// The coroutine's value T is a C++ value (it lives on runtime threads); a Python
// object it must carry is a gil::Ref.
// `ex`, when given, is where the task is posted instead of the shared runtime: pass one
// strand of the shared executor for the calls on one object whose start order must be
// their call order (tasks posted to one strand start first come, first served).
template <class T, class ToPy>
nb::object spawn(asio::awaitable<T> op, ToPy to_py, asio::any_io_executor ex = {}) {
  static_assert(!std::is_base_of_v<nb::handle, std::remove_cvref_t<T>>,
                "a coroutine value must not be a Python object (hold it in gil::Ref)");
  // The loop check comes first: a call refused for lack of a loop starts nothing.
  auto [pending, fut] = detail::begin();
  if (!ex) ex = shared_executor();
  auto handle = runtime::CancelHandle::create(std::move(ex));
  using D = detail::DeliveryOf<T, ToPy>;
  detail::DeliveryPtr d(new D(std::move(pending), std::move(to_py)));
  // Registered before the task starts: once it runs, `d` belongs to the completion.
  detail::on_cancel(fut, handle);
  if constexpr (std::is_void_v<T>) {
    handle.start(std::move(op), [d = std::move(d)](std::exception_ptr e) mutable {
      d->error = e;
      detail::send(std::move(d));
    });
  } else {
    handle.start(std::move(op), [d = std::move(d)](std::exception_ptr e, T v) mutable {
      d->error = e;
      if (!e) static_cast<D&>(*d).set(std::optional<T>(std::move(v)));
      detail::send(std::move(d));
    });
  }
  return fut;
}

// Interrupt poll for block_on on the main thread: takes the lock and runs pending
// signal handlers; true when one raised (the exception stays set on this thread).
bool signals_pending();

// Runs `op` on `ex` and waits with the lock released; returns the coroutine's value.
// A signal-handler exception (KeyboardInterrupt) cancels the operation and is raised
// after it unwound; a coroutine exception is raised as exception_object() says.
template <class T>
T block_on(asio::any_io_executor ex, asio::awaitable<T> op) {
  detail::check_blocking_allowed();
  const bool main = gil::on_main_thread();
  runtime::Blocked<T> out;
  PyThreadState* ts = detail::release_for_wait();
  try {
    out = runtime::block_on(std::move(ex), std::move(op), main ? &signals_pending : nullptr);
  } catch (...) {
    detail::reacquire_after_wait(ts, main);
    throw;
  }
  detail::reacquire_after_wait(ts, main);
  if (out.interrupted && PyErr_Occurred()) throw nb::python_error();
  if (out.error) {
    nb::object exc = exception_object(out.error);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
    throw nb::python_error();
  }
  if constexpr (!std::is_void_v<T>) return std::move(*out.value);
}

}  // namespace corvane::py::bridge
