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
// value to Python, in the caller's copied context, and resolves the Future directly.
// This keeps runtime threads out of the lock's hand-off, which dominates latency
// otherwise. Loops that cannot watch a descriptor get the classic path: take the lock
// on the runtime thread, convert, and loop.call_soon_threadsafe(...).
//
// A result that arrives after the Future was cancelled, or after its loop was closed,
// is dropped without a word; nothing touches the interpreter once it is finalising.
//
// block_on(): synchronous methods whose core operation is asynchronous. The lock is
// released while waiting, so other Python threads run and runtime threads may call
// back into Python; signals are checked about every 100 ms and an exception from a
// signal handler (Ctrl-C) cancels the operation and is raised once it has unwound.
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

namespace corvane::py::bridge {

namespace nb = nanobind;

// True once the interpreter has begun finalising: runtime threads must not touch it.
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

// The Python side of one pending awaitable: owned references to its Future, its
// copied context and (on the classic path) its loop. Released only with the lock held.
struct Pending {
  PyObject* fut = nullptr;
  PyObject* ctx = nullptr;
  PyObject* loop = nullptr;              // classic path only
  std::shared_ptr<LoopChannel> channel;  // fast path
  ~Pending();
};

// A finished coroutine on its way to the loop thread.
class Delivery {
 public:
  Delivery(std::unique_ptr<Pending> p, std::exception_ptr e) : pending(std::move(p)), error(e) {}
  virtual ~Delivery() = default;
  // The result as a new reference; throws nb::python_error to reject the Future.
  virtual nb::object convert() = 0;

  std::unique_ptr<Pending> pending;
  std::exception_ptr error;
};

// The coroutine's value (absent after a failure; nothing for awaitable<void>) with
// the conversion that turns it into Python.
template <class T, class ToPy>
class DeliveryOf final : public Delivery {
 public:
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, std::optional<T>>;
  DeliveryOf(std::unique_ptr<Pending> p, std::exception_ptr e, Value v, ToPy f)
      : Delivery(std::move(p), e), value_(std::move(v)), to_py_(std::move(f)) {}
  nb::object convert() override {
    if constexpr (std::is_void_v<T>) {
      return nb::object(to_py_());
    } else {
      return nb::object(to_py_(std::move(*value_)));
    }
  }

 private:
  Value value_;
  ToPy to_py_;
};

// Takes the running loop, creates the Future and copies the context (lock held).
std::unique_ptr<Pending> begin();
// Arranges for `cancel` to run when the Future is cancelled (lock held).
void on_cancel(Pending& p, runtime::CancelHandle cancel);
// Sends a finished coroutine to its loop; called on a runtime thread without the lock.
void send(std::unique_ptr<Delivery> d) noexcept;

}  // namespace detail

// Starts `op` on the shared runtime and returns its asyncio Future. `to_py` turns the
// coroutine's value into a Python object (`to_py()` for awaitable<void>) and may
// throw nb::python_error to reject the Future instead. It runs on the loop thread (or,
// on the classic path, on a runtime thread) with the lock held.
template <class T, class ToPy>
nb::object spawn(asio::awaitable<T> op, ToPy to_py) {
  // The loop check comes first: a call refused for lack of a loop starts nothing.
  std::unique_ptr<detail::Pending> p = detail::begin();
  asio::any_io_executor ex = shared_executor();
  nb::object fut = nb::borrow(p->fut);
  auto handle = runtime::CancelHandle::create(std::move(ex));
  // Registered before the task starts: once it runs, `p` belongs to the completion.
  detail::on_cancel(*p, handle);
  if constexpr (std::is_void_v<T>) {
    handle.start(std::move(op), [p = std::move(p), f = std::move(to_py)](std::exception_ptr e) mutable {
      detail::send(std::make_unique<detail::DeliveryOf<T, ToPy>>(std::move(p), e, std::monostate{}, std::move(f)));
    });
  } else {
    handle.start(std::move(op), [p = std::move(p), f = std::move(to_py)](std::exception_ptr e, T v) mutable {
      std::optional<T> value;
      if (!e) value.emplace(std::move(v));
      detail::send(std::make_unique<detail::DeliveryOf<T, ToPy>>(std::move(p), e, std::move(value), std::move(f)));
    });
  }
  return fut;
}

// Interrupt poll for block_on: takes the lock and runs pending signal handlers;
// true when one raised (the exception stays set on this thread).
bool signals_pending();

// Runs `op` on `ex` and waits with the lock released; returns the coroutine's value.
// A signal-handler exception (KeyboardInterrupt) cancels the operation and is raised
// after it unwound; a coroutine exception is raised as exception_object() says.
template <class T>
T block_on(asio::any_io_executor ex, asio::awaitable<T> op) {
  runtime::Blocked<T> out;
  {
    nb::gil_scoped_release release;
    out = runtime::block_on(std::move(ex), std::move(op), &signals_pending);
  }
  if (out.interrupted && PyErr_Occurred()) throw nb::python_error();
  if (out.error) {
    nb::object exc = exception_object(out.error);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
    throw nb::python_error();
  }
  if constexpr (!std::is_void_v<T>) return std::move(*out.value);
}

}  // namespace corvane::py::bridge
