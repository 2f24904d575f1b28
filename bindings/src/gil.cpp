#include "gil.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

namespace corvane::py::gil {

namespace {

// The door. `inside` counts threads between enter() and leave(); the exit hook sets
// `closed` and waits on `cv` until `inside` drops to zero. Both are sequentially
// consistent so that a thread either sees the door closed or is seen inside.
std::atomic<bool> g_closed{false};
std::atomic<int> g_inside{0};
std::mutex* g_door_m = new std::mutex();
std::condition_variable* g_door_cv = new std::condition_variable();

std::atomic<bool> g_armed{false};
std::atomic<unsigned long> g_main_ident{0};

// References dropped without the lock, waiting for a thread that holds it.
std::mutex* g_queue_m = new std::mutex();
struct Deferred {
  void (*fn)(void*);
  void* arg;
};
std::vector<Deferred>* g_queue = new std::vector<Deferred>();
std::atomic<bool> g_queued{false};  // cheap check for flush()
std::atomic<bool> g_flush_scheduled{false};

bool finalizing() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() != 0;
#else
  return _Py_IsFinalizing() != 0;
#endif
}

// The exit hook: nobody enters after this, and whoever is inside gets out before
// finalisation begins. Runs with the lock held; waits with it released, since the
// threads inside may need it to finish.
PyObject* close_door(PyObject*, PyObject*) {
  g_closed.store(true);
  flush();
  if (g_inside.load() > 0) {
    Py_BEGIN_ALLOW_THREADS
    std::unique_lock<std::mutex> l(*g_door_m);
    g_door_cv->wait(l, [] { return g_inside.load() == 0; });
    Py_END_ALLOW_THREADS
  }
  Py_RETURN_NONE;
}

PyMethodDef g_close_door_def = {"_corvane_close_door", close_door, METH_NOARGS, nullptr};

void decref(void* obj) { Py_DECREF(static_cast<PyObject*>(obj)); }

int flush_pending(void*) {
  flush();
  return 0;
}

// A forked child has only the forking thread: nobody is inside the door, the locks
// may have been held by threads that do not exist here, and the forking thread is
// the child's main thread.
void reset_in_child() {
  g_door_m = new (std::nothrow) std::mutex();
  g_door_cv = new (std::nothrow) std::condition_variable();
  g_queue_m = new (std::nothrow) std::mutex();
  g_inside.store(0);
  g_flush_scheduled.store(false);
  g_main_ident.store(static_cast<unsigned long>(pthread_self()));
}

}  // namespace

void arm() {
  if (g_armed.load(std::memory_order_acquire)) return;
  // The lock serialises first calls; a second arm() that runs while the imports
  // below release the lock finds g_armed already set.
  g_armed.store(true, std::memory_order_release);
  pthread_atfork(nullptr, nullptr, &reset_in_child);
  PyObject* exc = PyErr_GetRaisedException();  // keep whatever the caller has pending
  if (g_main_ident.load() == 0) {
    if (PyObject* threading = PyImport_ImportModule("threading")) {
      PyObject* main = PyObject_CallMethod(threading, "main_thread", nullptr);
      PyObject* ident = main ? PyObject_GetAttrString(main, "ident") : nullptr;
      if (ident) g_main_ident.store(PyLong_AsUnsignedLong(ident));
      Py_XDECREF(ident);
      Py_XDECREF(main);
      Py_DECREF(threading);
    }
    PyErr_Clear();
  }
  PyObject* atexit = PyImport_ImportModule("atexit");
  PyObject* hook = PyCFunction_New(&g_close_door_def, nullptr);
  PyObject* r = (atexit && hook) ? PyObject_CallMethod(atexit, "register", "O", hook) : nullptr;
  Py_XDECREF(r);
  Py_XDECREF(hook);
  Py_XDECREF(atexit);
  PyErr_Clear();
  PyErr_SetRaisedException(exc);
}

bool open() noexcept { return !g_closed.load() && !finalizing(); }

bool enter() noexcept {
  g_inside.fetch_add(1);
  if (g_closed.load() || finalizing()) {
    leave();
    return false;
  }
  return true;
}

void leave() noexcept {
  if (g_inside.fetch_sub(1) == 1 && g_closed.load()) {
    std::lock_guard<std::mutex> l(*g_door_m);
    g_door_cv->notify_all();
  }
}

void restore(PyThreadState* ts, bool main) noexcept {
  if (main) {
    PyEval_RestoreThread(ts);
    return;
  }
  if (!enter()) {
    for (;;) ::pause();
  }
  PyEval_RestoreThread(ts);
  leave();
}

bool on_main_thread() noexcept {
  const unsigned long main = g_main_ident.load();
  return main != 0 && main == PyThread_get_thread_ident();
}

void release(PyObject* obj) noexcept {
  if (!obj) return;
  if (PyGILState_Check()) {
    Py_DECREF(obj);
    return;
  }
  defer(&decref, obj);
}

void defer(void (*fn)(void*), void* arg) noexcept {
  if (!enter()) return;  // shutting down: leaked on purpose
  try {
    std::lock_guard<std::mutex> l(*g_queue_m);
    g_queue->push_back(Deferred{fn, arg});
    g_queued.store(true);
  } catch (...) {
    leave();  // out of memory: leaked
    return;
  }
  if (!g_flush_scheduled.exchange(true)) {
    // Runs on the main thread at its next check; flush() also runs from the bridge.
    if (Py_AddPendingCall(&flush_pending, nullptr) != 0) g_flush_scheduled.store(false);
  }
  leave();
}

void flush() {
  if (!g_queued.load(std::memory_order_relaxed)) return;
  std::vector<Deferred> batch;
  {
    std::lock_guard<std::mutex> l(*g_queue_m);
    batch.swap(*g_queue);
    g_queued.store(false);
    g_flush_scheduled.store(false);
  }
  PyObject* exc = PyErr_GetRaisedException();
  for (const Deferred& d : batch) d.fn(d.arg);
  PyErr_SetRaisedException(exc);
}

}  // namespace corvane::py::gil
