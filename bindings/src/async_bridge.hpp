// The asyncio bridge and blocking waits.
//
// spawn(): the asynchronous methods of the library. Called with the interpreter lock
// held, after the arguments were converted. It takes the running loop of the calling
// thread (RuntimeError "no running event loop" when there is none), creates a Future
// on it, copies the caller's context variables and starts the coroutine on the shared
// runtime. On completion a runtime thread takes the lock, converts the result with
// `to_py` and hands it to the loop thread-safely, in the copied context. Cancelling
// the Future cancels the coroutine at its next suspension point. A result that
// arrives after the Future was cancelled, or after its loop was closed, is dropped
// without a word; nothing is done once the interpreter is finalising.
//
// block_on(): synchronous methods whose core operation is asynchronous. The lock is
// released while waiting, so other Python threads run and runtime threads may call
// back into Python; signals are checked about every 100 ms and an exception from a
// signal handler (Ctrl-C) cancels the operation and is raised once it has unwound.
#pragma once

#include <Python.h>

#include <exception>
#include <system_error>
#include <type_traits>
#include <utility>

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

// The Python side of one pending awaitable. References are owned and released only
// with the lock held; if the interpreter is finalising they are leaked instead.
class Pending {
 public:
  // Takes the running loop, creates the Future and copies the context.
  static Pending* begin();
  // Hands `value` (ok) or the exception `value` (!ok) to the Future and frees this.
  // Must be called with the lock held.
  void finish(bool ok, nb::handle value) noexcept;
  // Frees this without touching the Future (cancelled: the Future is already done).
  void drop() noexcept;
  // Arranges for `cancel` to run when the Future is cancelled.
  void on_cancel(runtime::CancelHandle cancel);
  nb::handle future() const { return fut_; }

 private:
  Pending() = default;
  ~Pending();
  PyObject* loop_ = nullptr;
  PyObject* fut_ = nullptr;
  PyObject* ctx_ = nullptr;
};

template <class ToPy, class T>
void complete(Pending* p, std::exception_ptr e, ToPy& to_py, T* value) {
  if (interpreter_finalizing()) return;  // leak: the interpreter is going away
  nb::gil_scoped_acquire gil;
  if (e) {
    if (is_cancellation(e)) {
      p->drop();
      return;
    }
    nb::object exc = exception_object(e);
    p->finish(false, exc);
    return;
  }
  try {
    nb::object result;
    if constexpr (std::is_void_v<T>) {
      result = to_py();
    } else {
      result = to_py(std::move(*value));
    }
    p->finish(true, result);
  } catch (nb::python_error& err) {
    p->finish(false, err.value());
  } catch (...) {
    nb::object exc = exception_object(std::current_exception());
    p->finish(false, exc);
  }
}

}  // namespace detail

// Starts `op` on the shared runtime and returns its asyncio Future. `to_py` turns the
// coroutine's value into a Python object (`to_py()` for awaitable<void>) and may
// throw nb::python_error to reject the Future instead.
template <class T, class ToPy>
nb::object spawn(asio::awaitable<T> op, ToPy to_py) {
  asio::any_io_executor ex = shared_executor();
  detail::Pending* p = detail::Pending::begin();
  nb::object fut = nb::borrow(p->future());
  auto handle = runtime::CancelHandle::create(std::move(ex));
  // Registered before the task starts: once it runs, `p` belongs to the completion.
  try {
    p->on_cancel(handle);
  } catch (...) {
    p->drop();
    throw;
  }
  if constexpr (std::is_void_v<T>) {
    handle.start(std::move(op), [p, f = std::move(to_py)](std::exception_ptr e) mutable {
      detail::complete<ToPy, void>(p, e, f, nullptr);
    });
  } else {
    handle.start(std::move(op), [p, f = std::move(to_py)](std::exception_ptr e, T v) mutable {
      detail::complete<ToPy, T>(p, e, f, &v);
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
