// Probes for the test-suite: C entry points that drive the bridge, the borrow rule
// and the runtime in ways no public method does yet (a blocking wait, an operation
// failing with operation_aborted, a fault on a worker thread). Tests reach them
// through ctypes (tests/support/probes.py); they are not part of the module's API.
#include <Python.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "args.hpp"
#include "async_bridge.hpp"
#include "borrow.hpp"

namespace corvane::py::probes {
namespace {

asio::awaitable<void> sleep_for(double seconds) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  t.expires_after(std::chrono::microseconds(static_cast<long long>(seconds * 1e6)));
  co_await t.async_wait(asio::use_awaitable);
}

asio::awaitable<int> fail_aborted() {
  co_await sleep_for(0.001);
  throw std::system_error(asio::error::operation_aborted);
  co_return 0;
}

BorrowFlag g_flag;

template <class F>
PyObject* guarded(F&& f) noexcept {
  try {
    return f().release().ptr();
  } catch (nb::python_error& e) {
    e.restore();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  }
  return nullptr;
}

nb::object call_back(PyObject* cb) {
  if (cb && cb != Py_None) return nb::borrow(cb)();
  return nb::none();
}

}  // namespace
}  // namespace corvane::py::probes

using namespace corvane::py;  // NOLINT
namespace pr = corvane::py::probes;

#define CORVANE_PROBE extern "C" __attribute__((visibility("default"))) PyObject*

CORVANE_PROBE corvane_probe_block(PyObject* seconds) {
  return pr::guarded([&] {
    const double s = PyFloat_AsDouble(seconds);
    if (PyErr_Occurred()) throw nb::python_error();
    bridge::block_on(bridge::shared_executor(), pr::sleep_for(s));
    return nb::none();
  });
}

CORVANE_PROBE corvane_probe_sleep(PyObject* seconds) {
  return pr::guarded([&] {
    const double s = PyFloat_AsDouble(seconds);
    if (PyErr_Occurred()) throw nb::python_error();
    return bridge::spawn(pr::sleep_for(s), [] { return nb::none(); });
  });
}

CORVANE_PROBE corvane_probe_aborted(PyObject*) {
  return pr::guarded([] { return bridge::spawn(pr::fail_aborted(), [](int v) { return nb::int_(v); }); });
}

// Holds the probe flag exclusively for `seconds` of blocking wait.
CORVANE_PROBE corvane_probe_borrow_hold(PyObject* seconds) {
  return pr::guarded([&] {
    auto g = pr::g_flag.exclusive();
    const double s = PyFloat_AsDouble(seconds);
    if (PyErr_Occurred()) throw nb::python_error();
    bridge::block_on(bridge::shared_executor(), pr::sleep_for(s));
    return nb::none();
  });
}

// Borrows the probe flag (shared) and calls `cb` while holding it.
CORVANE_PROBE corvane_probe_borrow_read(PyObject* cb) {
  return pr::guarded([&] {
    auto g = pr::g_flag.shared();
    return pr::call_back(cb);
  });
}

// Borrows the probe flag exclusively and calls `cb` while holding it.
CORVANE_PROBE corvane_probe_borrow_write(PyObject* cb) {
  return pr::guarded([&] {
    auto g = pr::g_flag.exclusive();
    return pr::call_back(cb);
  });
}

// Calls block_on on a runtime worker thread and returns the error text it raised
// (or "" when it did not raise).
CORVANE_PROBE corvane_probe_block_on_worker(PyObject*) {
  return pr::guarded([] {
    struct Shared {
      std::mutex m;
      std::condition_variable cv;
      bool done = false;
      std::string text;
    };
    auto sh = std::make_shared<Shared>();
    asio::post(bridge::shared_executor(), [sh] {
      std::string text;
      gil::with_gil([&] {
        try {
          bridge::block_on(bridge::shared_executor(), pr::sleep_for(0.001));
        } catch (nb::python_error& e) {
          nb::str s(e.value());
          text = s.c_str();
        }
      });
      std::lock_guard<std::mutex> l(sh->m);
      sh->text = text;
      sh->done = true;
      sh->cv.notify_all();
    });
    {
      nb::gil_scoped_release release;
      std::unique_lock<std::mutex> l(sh->m);
      sh->cv.wait(l, [&] { return sh->done; });
    }
    return nb::object(nb::str(sh->text.c_str()));
  });
}

// A real memory fault on a runtime worker thread.
CORVANE_PROBE corvane_probe_fault_on_worker(PyObject*) {
  return pr::guarded([] {
    asio::post(bridge::shared_executor(), [] {
      volatile int* volatile p = nullptr;
      *p = 1;
    });
    return nb::none();
  });
}

// args::f32 of `value`, widened back to a Python float.
CORVANE_PROBE corvane_probe_f32(PyObject* value) {
  return pr::guarded([&] { return nb::object(nb::float_(static_cast<double>(args::f32(value, "value")))); });
}

// args::metadata of `value`, converted back to a dict.
CORVANE_PROBE corvane_probe_metadata(PyObject* value) {
  return pr::guarded([&] { return nb::object(metadata_map_to_py(args::metadata(value, "metadata"))); });
}

// An awaitable resolved to `obj` after `seconds`; its conversion holds `obj`.
CORVANE_PROBE corvane_probe_sleep_holding(PyObject* args) {
  return pr::guarded([&] {
    PyObject* obj = nullptr;
    double s = 0;
    if (!PyArg_ParseTuple(args, "Od", &obj, &s)) throw nb::python_error();
    return bridge::spawn(pr::sleep_for(s), [held = nb::borrow(obj)] { return held; });
  });
}
