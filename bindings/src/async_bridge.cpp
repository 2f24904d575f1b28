#include "async_bridge.hpp"

#include <string>

namespace corvane::py::bridge {

namespace {

// Python objects the bridge uses on every call. Created on first use (importing
// the module must not import asyncio) and deliberately never released: freeing them
// during finalisation would race with runtime threads.
struct Statics {
  PyObject* get_running_loop = nullptr;
  PyObject* copy_context = nullptr;
  PyObject* resolve = nullptr;         // resolve(fut, ok, value)
  PyObject* call_soon_name = nullptr;  // "call_soon_threadsafe"
  PyObject* kwnames = nullptr;         // ("context",)
};

// Sets the Future's outcome unless it is already done (cancelled while the result
// travelled to the loop).
void resolve_future(nb::handle fut, bool ok, nb::handle value) {
  if (nb::cast<bool>(fut.attr("done")())) return;
  if (ok) {
    fut.attr("set_result")(value);
  } else {
    fut.attr("set_exception")(value);
  }
}

Statics& statics() {
  static Statics s = [] {
    Statics st;
    nb::module_ asyncio = nb::module_::import_("asyncio");
    nb::module_ contextvars = nb::module_::import_("contextvars");
    st.get_running_loop = nb::object(asyncio.attr("get_running_loop")).release().ptr();
    st.copy_context = nb::object(contextvars.attr("copy_context")).release().ptr();
    st.resolve = nb::cpp_function(&resolve_future, nb::arg("fut").none(), nb::arg("ok"), nb::arg("value").none()).release().ptr();
    st.call_soon_name = PyUnicode_InternFromString("call_soon_threadsafe");
    st.kwnames = Py_BuildValue("(s)", "context");
    return st;
  }();
  return s;
}

}  // namespace

bool interpreter_finalizing() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() != 0;
#else
  return _Py_IsFinalizing() != 0;
#endif
}

bool is_cancellation(std::exception_ptr e) noexcept {
  try {
    std::rethrow_exception(e);
  } catch (const std::system_error& se) {
    return se.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

nb::object exception_object(std::exception_ptr e) {
  std::string text;
  try {
    std::rethrow_exception(e);
  } catch (nb::python_error& pe) {
    return nb::borrow(pe.value());
  } catch (const std::exception& ex) {
    text = std::string("Internal error: ") + ex.what();
  } catch (...) {
    text = "Internal error: unknown failure";
  }
  return nb::steal(PyObject_CallFunction(PyExc_RuntimeError, "s#", text.data(), static_cast<Py_ssize_t>(text.size())));
}

asio::any_io_executor shared_executor() {
  auto rt = runtime::shared_runtime();
  if (!rt) raise_runtime_error(rt.error());
  return rt.value()->executor();
}

bool signals_pending() {
  nb::gil_scoped_acquire gil;
  return PyErr_CheckSignals() != 0;
}

namespace detail {

Pending* Pending::begin() {
  Statics& st = statics();
  PyObject* loop = PyObject_CallNoArgs(st.get_running_loop);
  if (!loop) throw nb::python_error();  // RuntimeError: no running event loop
  nb::object loop_h = nb::steal(loop);
  nb::object fut = loop_h.attr("create_future")();
  PyObject* ctx = PyObject_CallNoArgs(st.copy_context);
  if (!ctx) throw nb::python_error();
  auto* p = new Pending();
  p->loop_ = loop_h.release().ptr();
  p->fut_ = fut.release().ptr();
  p->ctx_ = ctx;
  return p;
}

Pending::~Pending() {
  // Owned references are released under the lock by finish()/drop(); a Pending that
  // dies any other way (finalisation) leaks them on purpose.
}

void Pending::finish(bool ok, nb::handle value) noexcept {
  Statics& st = statics();
  PyObject* args[] = {loop_, st.resolve, fut_, ok ? Py_True : Py_False, value.ptr(), ctx_};
  // loop.call_soon_threadsafe(resolve, fut, ok, value, context=ctx)
  PyObject* r = PyObject_VectorcallMethod(st.call_soon_name, args, 5, st.kwnames);
  if (r) {
    Py_DECREF(r);
  } else {
    // The loop is closed (or broken): nobody can await this Future any more.
    PyErr_Clear();
  }
  drop();
}

void Pending::drop() noexcept {
  Py_CLEAR(loop_);
  Py_CLEAR(fut_);
  Py_CLEAR(ctx_);
  delete this;
}

void Pending::on_cancel(runtime::CancelHandle cancel) {
  // The callback holds only the cancel handle, so no reference cycle forms through
  // the Future's callbacks.
  nb::object cb = nb::cpp_function(
      [cancel](nb::handle fut) {
        if (nb::cast<bool>(fut.attr("cancelled")())) cancel.cancel();
      },
      nb::arg("fut").none());
  nb::handle(fut_).attr("add_done_callback")(cb);
}

}  // namespace detail

}  // namespace corvane::py::bridge
