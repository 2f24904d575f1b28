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
  PyObject* settle = nullptr;          // settle(fut, ok, value), for the classic path
  PyObject* drain = nullptr;           // drain(fetch, pending), the loop's reader callback
  PyObject* call_soon_name = nullptr;  // "call_soon_threadsafe"
  PyObject* kwnames = nullptr;         // ("context",)
  PyObject* done_name = nullptr;       // "done"
  PyObject* partial = nullptr;         // functools.partial
  PyObject* pending_type = nullptr;    // a dict subclass that takes weak references
};

// Setting a Future's outcome runs asyncio's Python code (call_soon). A daemon thread
// that runs a loop can be ended with pthread_exit inside any Python code once the
// interpreter finalises, and that unwinding must not cross C++ frames (nanobind's
// and ours cannot pass it on). So the last step is Python calling Python: the C++
// part only collects the outcomes.
constexpr const char* kHelpers = R"(
def settle(fut, ok, value):
    if not fut.done():
        if ok:
            fut.set_result(value)
        else:
            fut.set_exception(value)

def drain(fetch, pending):
    items = iter(fetch(pending))
    for fut, ok, value in zip(items, items, items):
        if not fut.done():
            if ok:
                fut.set_result(value)
            else:
                fut.set_exception(value)
)";

// Built with the lock held and published through a plain pointer: a C++ static
// guard would make a second thread wait for the first while holding the lock, and
// the imports below may hand the lock to that very thread. Two threads that both
// build it keep the first result; the second is leaked.
Statics* g_statics = nullptr;

Statics& statics() {
  if (g_statics) return *g_statics;
  Statics st;
  nb::module_ asyncio = nb::module_::import_("asyncio");
  nb::module_ contextvars = nb::module_::import_("contextvars");
  nb::module_ functools = nb::module_::import_("functools");
  nb::module_ builtins = nb::module_::import_("builtins");
  st.get_running_loop = nb::object(asyncio.attr("get_running_loop")).release().ptr();
  st.copy_context = nb::object(contextvars.attr("copy_context")).release().ptr();
  nb::dict ns_helpers;
  ns_helpers["__builtins__"] = builtins;
  ns_helpers["__name__"] = "corvane._bridge";
  nb::object ran = nb::steal(PyRun_String(kHelpers, Py_file_input, ns_helpers.ptr(), ns_helpers.ptr()));
  if (!ran.is_valid()) throw nb::python_error();
  st.settle = nb::object(ns_helpers["settle"]).release().ptr();
  st.drain = nb::object(ns_helpers["drain"]).release().ptr();
  st.partial = nb::object(functools.attr("partial")).release().ptr();
  nb::dict ns;
  ns["__slots__"] = nb::make_tuple("__weakref__");
  ns["__module__"] = "corvane";
  st.pending_type =
      builtins.attr("type")("_PendingResults", nb::make_tuple(nb::handle(reinterpret_cast<PyObject*>(&PyDict_Type))), ns)
          .release()
          .ptr();
  st.call_soon_name = PyUnicode_InternFromString("call_soon_threadsafe");
  st.kwnames = Py_BuildValue("(s)", "context");
  st.done_name = PyUnicode_InternFromString("done");
  if (!g_statics) g_statics = new Statics(st);
  gil::arm();
  return *g_statics;
}

// The outcome of a delivery as (ok, value), computed with the lock held.
std::pair<bool, nb::object> outcome(detail::Delivery& d) {
  if (d.error) return {false, exception_object(d.error)};
  try {
    return {true, d.convert()};
  } catch (nb::python_error& err) {
    return {false, nb::borrow(err.value())};
  } catch (const std::exception&) {
    // Not catch (...): a thread's forced unwinding (pthread_exit) must pass.
    return {false, exception_object(std::current_exception())};
  }
}

// Enters a context for the length of a scope; exits on every path.
class ContextScope {
 public:
  explicit ContextScope(PyObject* ctx) : ctx_(ctx) {
    if (PyContext_Enter(ctx_) != 0) {
      PyErr_Clear();
      ctx_ = nullptr;
    }
  }
  ~ContextScope() {
    if (ctx_ && PyContext_Exit(ctx_) != 0) PyErr_Clear();
  }
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;
  explicit operator bool() const noexcept { return ctx_ != nullptr; }

 private:
  PyObject* ctx_;
};

// Appends fut, ok, value to `out` with the outcome of `d` converted in `ctx` (the
// caller's context); nothing when the Future is already done (cancelled) and keeps
// its state.
void outcome_in_context(detail::Delivery& d, PyObject* fut, PyObject* ctx, nb::list& out) {
  ContextScope scope(ctx);
  if (!scope) return;
  try {
    nb::object done = nb::steal(PyObject_CallMethodNoArgs(fut, statics().done_name));
    if (!done.is_valid()) throw nb::python_error();
    if (done.ptr() == Py_True) return;
    auto [ok, value] = outcome(d);
    out.append(nb::handle(fut));
    out.append(nb::handle(ok ? Py_True : Py_False));
    out.append(value);
  } catch (nb::python_error& err) {
    // Only a broken Future can fail here; there is nobody to report to.
    err.discard_as_unraisable("corvane: resolving a Future");
  }
}

}  // namespace

namespace detail {

void DeliveryDeleter::operator()(Delivery* d) const noexcept {
  if (!d->owns_python() || PyGILState_Check()) {
    delete d;
    return;
  }
  gil::defer([](void* p) { delete static_cast<Delivery*>(p); }, d);
}

// Per-loop queue of finished coroutines, drained on the loop thread when its
// eventfd becomes readable. Holds no Python object: the Futures and contexts are in
// the loop's pending dict, which only Python objects refer to.
class LoopChannel {
 public:
  explicit LoopChannel(PyObject* loop_key) : key(loop_key) {}
  ~LoopChannel() {
    if (fd >= 0) ::close(fd);
  }

  // Runtime thread, no interpreter lock. False when the channel is closed (its loop
  // is gone); the caller then disposes of the delivery itself.
  bool push(DeliveryPtr& d) {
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

  // Loop thread, lock held. `pending` is the loop's dict {id: (future, context)}.
  // Returns [future, ok, value, future, ok, value, ...] for the Futures still waiting.
  nb::list fetch(PyObject* pending) {
    std::uint64_t count;
    while (::read(fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
    std::vector<DeliveryPtr> batch;
    {
      std::lock_guard<std::mutex> l(m);
      batch.swap(queue);
      armed = false;
    }
    nb::list out;
    for (auto& d : batch) {
      PyObject* key = PyLong_FromUnsignedLongLong(d->pending.id);
      if (!key) {
        PyErr_Clear();
        continue;
      }
      PyObject* entry = nullptr;
#if PY_VERSION_HEX >= 0x030D0000
      const int found = PyDict_Pop(pending, key, &entry);
#else
      int found = 0;
      if ((entry = PyDict_GetItemWithError(pending, key))) {
        Py_INCREF(entry);
        found = PyDict_DelItem(pending, key) == 0 ? 1 : -1;
      }
#endif
      Py_DECREF(key);
      if (found <= 0) {
        PyErr_Clear();  // the Future was collected with its loop: nobody waits
        continue;
      }
      nb::object hold = nb::steal(entry);
      outcome_in_context(*d, PyTuple_GET_ITEM(entry, 0), PyTuple_GET_ITEM(entry, 1), out);
    }
    batch.clear();
    gil::flush();
    return out;
  }

  // Lock held: the loop closed or died. Returns what was still queued.
  std::vector<DeliveryPtr> close() {
    std::lock_guard<std::mutex> l(m);
    closed = true;
    return std::move(queue);
  }

  PyObject* key;                 // the loop's address, used only as a map key
  std::uint64_t next_id = 0;     // lock held
  int fd = -1;                   // -1: the loop cannot watch descriptors (classic path)

 private:
  std::mutex m;
  std::vector<DeliveryPtr> queue;
  bool armed = false;  // a wake-up is written and not yet drained
  bool closed = false;
};

namespace {

// What the bridge knows of one loop; touched only with the lock held.
struct LoopEntry {
  std::shared_ptr<LoopChannel> channel;
  PyObject* loop_ref = nullptr;     // weak reference to the loop (forgets the entry)
  PyObject* pending_ref = nullptr;  // weak reference to the loop's pending dict
};

// Entries by loop. Leaked on purpose, like Statics.
std::unordered_map<PyObject*, LoopEntry>& loops() {
  static auto* m = new std::unordered_map<PyObject*, LoopEntry>();
  return *m;
}
// Weak references whose callback already ran; released on the next lookup rather
// than inside their own callback.
std::vector<PyObject*>& dead_weakrefs() {
  static auto* v = new std::vector<PyObject*>();
  return *v;
}

// Forgets the loop of `ch` and drops what it still queued (lock held). Called when
// the loop closes or dies, whichever is noticed first; a second call does nothing.
void close_channel(const std::shared_ptr<LoopChannel>& ch) {
  auto it = loops().find(ch->key);
  if (it != loops().end() && it->second.channel == ch) {
    if (it->second.loop_ref) dead_weakrefs().push_back(it->second.loop_ref);
    if (it->second.pending_ref) dead_weakrefs().push_back(it->second.pending_ref);
    loops().erase(it);
  }
  auto leftover = ch->close();  // results nobody can await any more: released here
}

void forget_loop(PyObject* key) {
  auto it = loops().find(key);
  if (it == loops().end()) return;
  std::shared_ptr<LoopChannel> ch = it->second.channel;
  close_channel(ch);
}

// The fetch half of the loop's reader callback, called with the pending dict (the
// registered callable is functools.partial(drain, fetch, pending), so the collector
// sees loop -> selector -> partial -> dict -> Future -> loop). The loop's selector owns
// it and releases it when the loop closes or dies: that release is our signal that
// no drain will ever run again.
struct ReaderCallback {
  std::shared_ptr<LoopChannel> ch;

  explicit ReaderCallback(std::shared_ptr<LoopChannel> c) : ch(std::move(c)) {}
  ReaderCallback(ReaderCallback&&) noexcept = default;
  ReaderCallback(const ReaderCallback&) = delete;
  ~ReaderCallback() {
    // fd < 0: add_reader refused the callback, so it never served the loop.
    if (ch && ch->fd >= 0) close_channel(ch);
  }
  nb::list operator()(nb::handle pending) const { return ch->fetch(pending.ptr()); }
};

PyObject* weak_target(PyObject* ref) {
#if PY_VERSION_HEX >= 0x030D0000
  PyObject* obj = nullptr;
  if (PyWeakref_GetRef(ref, &obj) < 0) PyErr_Clear();
  return obj;  // new reference or null
#else
  PyObject* obj = PyWeakref_GetObject(ref);
  if (!obj || obj == Py_None) return nullptr;
  Py_INCREF(obj);
  return obj;
#endif
}

// The loop's entry; null when the loop takes the classic path.
LoopEntry* entry_for(nb::handle loop) {
  for (PyObject* w : dead_weakrefs()) Py_DECREF(w);
  dead_weakrefs().clear();

  auto it = loops().find(loop.ptr());
  if (it != loops().end()) return it->second.channel->fd >= 0 ? &it->second : nullptr;

  Statics& st = statics();
  LoopEntry e;
  e.channel = std::make_shared<LoopChannel>(loop.ptr());
  PyObject* key = loop.ptr();
  nb::object on_death = nb::cpp_function([key](nb::handle) { forget_loop(key); }, nb::arg("ref").none());
  e.loop_ref = PyWeakref_NewRef(loop.ptr(), on_death.ptr());
  if (!e.loop_ref) {
    PyErr_Clear();
    return nullptr;  // a loop without weak references: classic path, nothing cached
  }
  const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd >= 0) {
    try {
      nb::object pending = nb::steal(PyObject_CallNoArgs(st.pending_type));
      if (!pending.is_valid()) throw nb::python_error();
      nb::object fetch = nb::cpp_function(ReaderCallback(e.channel), nb::arg("pending"));
      nb::object on_ready =
          nb::steal(PyObject_CallFunctionObjArgs(st.partial, st.drain, fetch.ptr(), pending.ptr(), nullptr));
      if (!on_ready.is_valid()) throw nb::python_error();
      e.pending_ref = PyWeakref_NewRef(pending.ptr(), nullptr);
      if (!e.pending_ref) throw nb::python_error();
      e.channel->fd = fd;  // before add_reader: the callback's destructor checks it
      try {
        loop.attr("add_reader")(fd, on_ready);
      } catch (...) {
        e.channel->fd = -1;
        throw;
      }
    } catch (nb::python_error&) {
      ::close(fd);  // NotImplementedError and friends: this loop takes the classic path
      if (e.pending_ref) Py_CLEAR(e.pending_ref);
    }
  }
  auto [pos, inserted] = loops().emplace(key, e);
  (void)inserted;
  return pos->second.channel->fd >= 0 ? &pos->second : nullptr;
}

}  // namespace

std::pair<Pending, nb::object> begin() {
  Statics& st = statics();
  PyObject* loop = PyObject_CallNoArgs(st.get_running_loop);
  if (!loop) throw nb::python_error();  // RuntimeError: no running event loop
  nb::object loop_h = nb::steal(loop);
  nb::object fut = loop_h.attr("create_future")();
  nb::object ctx = nb::steal(PyObject_CallNoArgs(st.copy_context));
  if (!ctx.is_valid()) throw nb::python_error();
  gil::flush();
  Pending p;
  if (LoopEntry* e = entry_for(loop_h)) {
    nb::object pending = nb::steal(weak_target(e->pending_ref));
    if (pending.is_valid()) {
      p.id = ++e->channel->next_id;
      nb::object key = nb::steal(PyLong_FromUnsignedLongLong(p.id));
      nb::object entry = nb::steal(PyTuple_Pack(2, fut.ptr(), ctx.ptr()));
      if (!key.is_valid() || !entry.is_valid() || PyDict_SetItem(pending.ptr(), key.ptr(), entry.ptr()) != 0) {
        throw nb::python_error();
      }
      p.channel = e->channel;
      return {std::move(p), std::move(fut)};
    }
  }
  p.fut = gil::Ref(fut.ptr());
  p.ctx = gil::Ref(ctx.ptr());
  p.loop = gil::Ref(loop_h.ptr());
  return {std::move(p), std::move(fut)};
}

void on_cancel(nb::handle fut, runtime::CancelHandle cancel) {
  // The callback holds only the cancel handle, so no reference cycle forms through
  // the Future's callbacks.
  nb::object cb = nb::cpp_function(
      [cancel](nb::handle f) {
        if (nb::cast<bool>(f.attr("cancelled")())) cancel.cancel();
      },
      nb::arg("fut").none());
  fut.attr("add_done_callback")(cb);
}

void send(DeliveryPtr d) noexcept {
  if (d->pending.channel) {
    // Refused when the loop is gone: `d` is then destroyed by its deleter, which
    // takes no lock for a result that holds no Python object.
    d->pending.channel->push(d);
    return;
  }
  // Classic path: convert here and hand over thread-safely, in the caller's context.
  gil::with_gil([&] {
    Pending& p = d->pending;
    auto [ok, value] = outcome(*d);
    Statics& st = statics();
    PyObject* args[] = {p.loop.get(), st.settle, p.fut.get(), ok ? Py_True : Py_False, value.ptr(), p.ctx.get()};
    PyObject* r = PyObject_VectorcallMethod(st.call_soon_name, args, 5, st.kwnames);
    if (r) {
      Py_DECREF(r);
    } else {
      PyErr_Clear();  // the loop is closed: nobody can await this Future any more
    }
    value = nb::object();
    d.reset();  // releases the references with the lock held
  });
  // Door closed: `d` (if still here) is leaked by its deleter's gil::defer.
}

void check_blocking_allowed() {
  gil::arm();
  if (runtime::on_runtime_thread()) {
    raise_runtime_error("a blocking call cannot run on a runtime worker thread; await the asynchronous form instead");
  }
}

PyThreadState* release_for_wait() noexcept { return PyEval_SaveThread(); }

void reacquire_after_wait(PyThreadState* ts, bool main) noexcept { gil::restore(ts, main); }

}  // namespace detail

bool interpreter_finalizing() noexcept { return !gil::open(); }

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
  gil::arm();
  auto rt = runtime::shared_runtime();
  if (!rt) raise_runtime_error(rt.error());
  return rt.value()->executor();
}

bool signals_pending() {
  nb::gil_scoped_acquire gil;
  return PyErr_CheckSignals() != 0;
}

}  // namespace corvane::py::bridge
