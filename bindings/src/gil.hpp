// Entering the interpreter from threads that Python did not create, and leaving it
// safely at exit.
//
// Runtime worker threads (and any other thread of ours) may run Python code only
// through GilGuard / with_gil(). Once the interpreter has begun to shut down they
// must not even try: from Python 3.13 on, a thread that asks for the interpreter lock
// during finalisation is ended with pthread_exit, whose unwinding aborts the process
// when it crosses a noexcept frame. So the module keeps a door:
//
//   - arm() (lock held, idempotent, cheap) registers an atexit hook the first time
//     work may reach a runtime thread; the bridge and Ref call it, so bindings that
//     go through them never need to;
//   - the hook closes the door and waits, with the lock released, for every thread
//     already inside to leave; atexit hooks run before finalisation starts, so those
//     threads still finish normally;
//   - after that GilGuard refuses (converts to false and does nothing).
//
// Python objects that a runtime thread may drop are held in Ref: releasing one
// without the lock queues the reference, and it is released later by a thread that
// holds the lock (a pending call); after the door closed it is leaked on purpose.
//
// Thread-safety: everything here may be called from any thread unless it says
// "lock held".
#pragma once

#include <Python.h>

#include <utility>

namespace corvane::py::gil {

// Lock held. Registers the exit hook once per process (a forked child inherits it).
void arm();

// False once the exit hook closed the door (or the interpreter is finalising).
bool open() noexcept;

// The door itself, for code that must take the lock its own way (block_on). enter()
// counts the caller in and answers false (counting nothing) once the door is closed.
bool enter() noexcept;
void leave() noexcept;

// The other half of PyEval_SaveThread() for a thread that waited without the lock.
// The main thread always comes back (it runs the shutdown itself). Any other thread
// comes back only while the door is open; past it, taking the lock would end the
// thread inside our frames (and abort the process), so it stays parked until the
// process exits, as a daemon thread would.
void restore(PyThreadState* ts, bool main) noexcept;

// True when the calling thread is the interpreter's main thread (the only one that
// receives signals). Lock held.
bool on_main_thread() noexcept;

// Takes the interpreter lock from any thread, unless the door is closed. Re-entrant:
// a thread that already holds the lock may use it too.
class GilGuard {
 public:
  GilGuard() noexcept {
    if (!enter()) return;
    state_ = PyGILState_Ensure();
    entered_ = true;
  }
  ~GilGuard() {
    if (!entered_) return;
    PyGILState_Release(state_);
    leave();
  }
  GilGuard(const GilGuard&) = delete;
  GilGuard& operator=(const GilGuard&) = delete;
  explicit operator bool() const noexcept { return entered_; }

 private:
  PyGILState_STATE state_{};
  bool entered_ = false;
};

// Runs `f` with the lock held; false (and `f` not run) when the interpreter is
// shutting down. `f` must not let a C++ exception escape into a noexcept caller:
// catch what it raises (Python errors included) inside.
template <class F>
bool with_gil(F&& f) {
  GilGuard g;
  if (!g) return false;
  std::forward<F>(f)();
  return true;
}

// Drops one reference: at once when the calling thread holds the lock, otherwise
// later on a thread that holds it; never once the interpreter is shutting down.
void release(PyObject* obj) noexcept;

// Runs `fn(arg)` later on a thread that holds the lock (the main thread's next
// pending-call check, or the next flush()); never once the interpreter is shutting
// down, when `arg` is leaked instead. For disposing of things that own Python objects.
void defer(void (*fn)(void*), void* arg) noexcept;

// Runs what release() and defer() queued (lock held). Runs by itself as a pending
// call; the bridge also calls it while it holds the lock anyway.
void flush();

// An owned reference that may be destroyed on any thread. Create, copy and read it
// only with the lock held (copying touches the reference count); destroy it anywhere.
class Ref {
 public:
  Ref() = default;
  // Lock held. Takes a new reference.
  explicit Ref(PyObject* o) : p_(o) {
    Py_XINCREF(o);
    arm();
  }
  static Ref steal(PyObject* o) {
    Ref r;
    r.p_ = o;
    arm();
    return r;
  }
  Ref(const Ref& o) : p_(o.p_) { Py_XINCREF(p_); }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() {
    if (p_) release(p_);
  }
  PyObject* get() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  PyObject* p_ = nullptr;
};

}  // namespace corvane::py::gil
