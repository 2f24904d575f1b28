#include "async_bridge.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace corvane::py::bridge {

namespace {

// Python objects the bridge uses on every call. Created on first use (importing
// the module must not import asyncio) and deliberately never released: freeing them
// during finalisation would race with runtime threads.
struct Statics {
  PyObject* get_running_loop = nullptr;
  PyObject* copy_context = nullptr;
  PyObject* resolve = nullptr;         // resolve(fut, ok, value), for the classic path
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
    st.resolve = nb::cpp_function(&resolve_future, nb::arg("fut").none(), nb::arg("ok"), nb::arg("value").none())
                     .release()
                     .ptr();
    st.call_soon_name = PyUnicode_InternFromString("call_soon_threadsafe");
    st.kwnames = Py_BuildValue("(s)", "context");
    return st;
  }();
  return s;
}

// The outcome of a delivery as (ok, value), computed with the lock held.
std::pair<bool, nb::object> outcome(detail::Delivery& d) {
  if (d.error) return {false, exception_object(d.error)};
  try {
    return {true, d.convert()};
  } catch (nb::python_error& err) {
    return {false, nb::borrow(err.value())};
  } catch (...) {
    return {false, exception_object(std::current_exception())};
  }
}

// Resolves the Future of `d` on its own loop thread, in the caller's context.
void resolve_on_loop(detail::Delivery& d) {
  detail::Pending& p = *d.pending;
  if (d.error && is_cancellation(d.error)) return;  // the Future was cancelled
  if (PyContext_Enter(p.ctx) != 0) {
    PyErr_Clear();
    return;
  }
  try {
    nb::handle fut(p.fut);
    if (!nb::cast<bool>(fut.attr("done")())) {
      auto [ok, value] = outcome(d);
      fut.attr(ok ? "set_result" : "set_exception")(value);
    }
  } catch (nb::python_error&) {
    // Only a broken Future can fail here; there is nobody to report to.
  }
  PyContext_Exit(p.ctx);
}

}  // namespace

namespace detail {

// Per-loop queue of finished coroutines, drained on the loop thread when its
// eventfd becomes readable. Only `m`-guarded state is touched off the lock.
class LoopChannel {
 public:
  explicit LoopChannel(PyObject* loop_key) : key(loop_key) {}
  ~LoopChannel() {
    if (fd >= 0) ::close(fd);
  }

  // Runtime thread, no interpreter lock. False when the channel is closed (its loop
  // is gone); the caller then disposes of the delivery itself.
  bool push(std::unique_ptr<Delivery>& d) {
    bool wake = false;
    {
      std::lock_guard<std::mutex> l(m);
      if (closed) return false;
      queue.push_back(std::move(d));
      if (!armed) armed = wake = true;
    }
    if (wake) {
      const std::uint64_t one = 1;
      // EAGAIN means the counter is saturated: the loop will wake anyway.
      while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
      }
    }
    return true;
  }

  // Loop thread, lock held.
  void drain() {
    std::uint64_t count;
    while (::read(fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
    std::vector<std::unique_ptr<Delivery>> batch;
    {
      std::lock_guard<std::mutex> l(m);
      batch.swap(queue);
      armed = false;
    }
    for (auto& d : batch) resolve_on_loop(*d);
  }

  // Lock held: the loop object is being destroyed. Returns what was still queued.
  std::vector<std::unique_ptr<Delivery>> close() {
    std::lock_guard<std::mutex> l(m);
    closed = true;
    return std::move(queue);
  }

  PyObject* key;             // the loop's address, used only as a map key
  PyObject* weakref = nullptr;
  int fd = -1;               // -1: the loop cannot watch descriptors (classic path)

 private:
  std::mutex m;
  std::vector<std::unique_ptr<Delivery>> queue;
  bool armed = false;  // a wake-up is written and not yet drained
  bool closed = false;
};

namespace {

// Channels by loop, touched only with the lock held. Leaked on purpose, like Statics.
std::unordered_map<PyObject*, std::shared_ptr<LoopChannel>>& channels() {
  static auto* m = new std::unordered_map<PyObject*, std::shared_ptr<LoopChannel>>();
  return *m;
}
// Weak references whose callback already ran; released on the next lookup rather
// than inside their own callback.
std::vector<PyObject*>& dead_weakrefs() {
  static auto* v = new std::vector<PyObject*>();
  return *v;
}

// Closes `ch` and drops what it still queued (lock held). Called when its loop
// closes or dies, whichever is noticed first; a second call finds nothing to do.
void close_channel(const std::shared_ptr<LoopChannel>& ch) {
  auto it = channels().find(ch->key);
  if (it != channels().end() && it->second == ch) channels().erase(it);
  if (ch->weakref) dead_weakrefs().push_back(std::exchange(ch->weakref, nullptr));
  auto leftover = ch->close();  // results nobody can await any more: released here
}

void forget_loop(PyObject* key) {
  auto it = channels().find(key);
  if (it == channels().end()) return;
  std::shared_ptr<LoopChannel> ch = it->second;
  close_channel(ch);
}

// The reader callback registered with the loop. The loop's selector owns it, and
// releases it when the loop closes (or dies): that release is our signal that no
// drain will ever run again. Queued results hold their Futures, which hold the loop,
// so without it a closed loop and everything queued for it would be kept forever.
struct ReaderCallback {
  std::shared_ptr<LoopChannel> ch;

  explicit ReaderCallback(std::shared_ptr<LoopChannel> c) : ch(std::move(c)) {}
  ReaderCallback(ReaderCallback&&) noexcept = default;
  ReaderCallback(const ReaderCallback&) = delete;
  ~ReaderCallback() {
    // fd < 0: add_reader refused the callback, so it never served the loop.
    if (ch && ch->fd >= 0) close_channel(ch);
  }
  void operator()() const { ch->drain(); }
};

std::shared_ptr<LoopChannel> channel_for(nb::handle loop) {
  for (PyObject* w : dead_weakrefs()) Py_DECREF(w);
  dead_weakrefs().clear();

  auto it = channels().find(loop.ptr());
  if (it != channels().end()) return it->second;

  auto ch = std::make_shared<LoopChannel>(loop.ptr());
  PyObject* key = loop.ptr();
  nb::object on_death = nb::cpp_function([key](nb::handle) { forget_loop(key); }, nb::arg("ref").none());
  ch->weakref = PyWeakref_NewRef(loop.ptr(), on_death.ptr());
  if (!ch->weakref) {
    PyErr_Clear();
    return nullptr;  // a loop without weak references: classic path, nothing cached
  }
  const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd >= 0) {
    nb::object on_ready = nb::cpp_function(ReaderCallback(ch));
    try {
      loop.attr("add_reader")(fd, on_ready);
      ch->fd = fd;
    } catch (nb::python_error&) {
      ::close(fd);  // NotImplementedError and friends: this loop takes the classic path
    }
  }
  channels().emplace(key, ch);
  return ch;
}

}  // namespace

Pending::~Pending() {
  // Owned references are released only under the lock; a Pending destroyed without
  // it (the interpreter is finalising) leaks them on purpose.
  if (!PyGILState_Check()) return;
  Py_CLEAR(fut);
  Py_CLEAR(ctx);
  Py_CLEAR(loop);
}

std::unique_ptr<Pending> begin() {
  Statics& st = statics();
  PyObject* loop = PyObject_CallNoArgs(st.get_running_loop);
  if (!loop) throw nb::python_error();  // RuntimeError: no running event loop
  nb::object loop_h = nb::steal(loop);
  nb::object fut = loop_h.attr("create_future")();
  nb::object ctx = nb::steal(PyObject_CallNoArgs(st.copy_context));
  if (!ctx.is_valid()) throw nb::python_error();
  auto p = std::make_unique<Pending>();
  p->channel = channel_for(loop_h);
  if (!p->channel || p->channel->fd < 0) {
    p->channel.reset();
    p->loop = loop_h.release().ptr();
  }
  p->fut = fut.release().ptr();
  p->ctx = ctx.release().ptr();
  return p;
}

void on_cancel(Pending& p, runtime::CancelHandle cancel) {
  // The callback holds only the cancel handle, so no reference cycle forms through
  // the Future's callbacks.
  nb::object cb = nb::cpp_function(
      [cancel](nb::handle fut) {
        if (nb::cast<bool>(fut.attr("cancelled")())) cancel.cancel();
      },
      nb::arg("fut").none());
  nb::handle(p.fut).attr("add_done_callback")(cb);
}

void send(std::unique_ptr<Delivery> d) noexcept {
  if (d->pending->channel && d->pending->channel->push(d)) return;
  if (interpreter_finalizing()) {
    // Leak: the interpreter is going away and must not be touched.
    (void)d->pending.release();
    return;
  }
  nb::gil_scoped_acquire gil;
  Pending& p = *d->pending;
  if (p.loop && !(d->error && is_cancellation(d->error))) {
    // Classic path: convert here and hand over thread-safely, in the caller's context.
    auto [ok, value] = outcome(*d);
    Statics& st = statics();
    PyObject* args[] = {p.loop, st.resolve, p.fut, ok ? Py_True : Py_False, value.ptr(), p.ctx};
    PyObject* r = PyObject_VectorcallMethod(st.call_soon_name, args, 5, st.kwnames);
    if (r) {
      Py_DECREF(r);
    } else {
      PyErr_Clear();  // the loop is closed: nobody can await this Future any more
    }
  }
  d.reset();  // releases the references with the lock held
}

}  // namespace detail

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

}  // namespace corvane::py::bridge
