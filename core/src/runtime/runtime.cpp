#include "corvane/runtime/runtime.hpp"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <mutex>
#include <new>
#include <system_error>

namespace corvane::runtime {

namespace {
thread_local bool t_worker = false;
}  // namespace

bool on_runtime_thread() noexcept { return t_worker; }

Result<std::unique_ptr<Runtime>, std::string> Runtime::create(unsigned threads, const char* name) {
  std::unique_ptr<Runtime> rt(new Runtime());
  if (threads == 0) threads = 1;
  // Workers start with the asynchronous signals blocked (threads inherit the
  // creator's mask): those belong to the application's own threads, and a worker
  // never has its wait interrupted by a Ctrl-C meant for the interpreter. The signals
  // of a fault stay open, so a crash on a worker reaches faulthandler or a sanitizer
  // instead of killing the process without a word.
  sigset_t all, previous;
  sigfillset(&all);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) sigdelset(&all, sig);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  struct RestoreMask {
    sigset_t* mask;
    ~RestoreMask() { pthread_sigmask(SIG_SETMASK, mask, nullptr); }
  } restore{&previous};
  try {
    rt->threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) {
      rt->threads_.emplace_back([ctx = &rt->ctx_] {
        t_worker = true;
        ctx->run();
      });
      // Thread names are limited to 15 bytes; they make debuggers and `top -H` readable.
      pthread_setname_np(rt->threads_.back().native_handle(), name);
    }
  } catch (const std::system_error& e) {
    rt->shutdown();
    return make_err(std::string(e.code().message()));
  }
  return rt;
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() noexcept {
  guard_.reset();
  ctx_.stop();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

bool Runtime::on_worker_thread() const noexcept {
  const auto self = std::this_thread::get_id();
  for (const auto& t : threads_) {
    if (t.get_id() == self) return true;
  }
  return false;
}

unsigned default_thread_count() noexcept {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

namespace {
std::mutex g_shared_mutex;
std::atomic<Runtime*> g_shared{nullptr};

// A forked child inherits the runtime's memory but none of its threads, so the
// inherited runtime would accept work and never run it. The child abandons it
// (its state may be mid-operation: it is leaked, not destroyed) and makes a fresh
// one on first use. The mutex may have been held by another thread at fork time.
void forget_shared_runtime_in_child() {
  new (&g_shared_mutex) std::mutex();
  g_shared.store(nullptr, std::memory_order_release);
}
}  // namespace

Result<Runtime*, std::string> shared_runtime() {
  if (Runtime* rt = g_shared.load(std::memory_order_acquire)) return rt;
  std::lock_guard<std::mutex> lock(g_shared_mutex);
  if (Runtime* rt = g_shared.load(std::memory_order_relaxed)) return rt;
  static const bool fork_handler = [] {
    pthread_atfork(nullptr, nullptr, &forget_shared_runtime_in_child);
    return true;
  }();
  (void)fork_handler;
  auto created = Runtime::create(default_thread_count(), "corvane-rt");
  if (!created) return make_err(std::move(created).error());
  // Never destroyed: see the header.
  Runtime* rt = std::move(created).value().release();
  g_shared.store(rt, std::memory_order_release);
  return rt;
}

bool shared_runtime_started() noexcept { return g_shared.load(std::memory_order_acquire) != nullptr; }

}  // namespace corvane::runtime
