// The runtime layer: thread pools, spawning and cancelling coroutines, waiting for
// them from an outside thread, and the coroutine reader-writer lock.
//
// The lock's queueing rules are checked on a private io_context driven by poll(), so
// that "not granted yet" is a fact about the lock rather than about thread timing.
// The concurrent checks run on a multi-thread runtime and assert invariants observed
// inside the critical sections, never durations.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/bind_executor.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "corvane/runtime/runtime.hpp"
#include "corvane/runtime/rwlock.hpp"
#include "corvane/runtime/task.hpp"

namespace {

namespace rt = corvane::runtime;
using namespace std::chrono_literals;

// Upper bound for waits that only end early when something is broken; it turns a
// wedged lock into a failure instead of a hung test run.
constexpr auto kSafetyNet = 60s;

std::unique_ptr<rt::Runtime> make_runtime(unsigned threads) {
  auto created = rt::Runtime::create(threads, "corvane-test");
  if (!created) {
    ADD_FAILURE() << "runtime: " << created.error();
    return nullptr;
  }
  return std::move(created).value();
}

bool is_aborted(const std::exception_ptr& e) {
  if (!e) return false;
  try {
    std::rethrow_exception(e);
  } catch (const std::system_error& err) {
    return err.code() == asio::error::operation_aborted;
  } catch (...) {
  }
  return false;
}

// Counts completions from runtime threads and lets the test thread wait for them.
class WaitGroup {
 public:
  explicit WaitGroup(int n) : pending_(n) {}
  void done() {
    std::lock_guard<std::mutex> l(m_);
    if (--pending_ == 0) cv_.notify_all();
  }
  bool wait() {
    std::unique_lock<std::mutex> l(m_);
    return cv_.wait_for(l, kSafetyNet, [&] { return pending_ == 0; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int pending_;
};

asio::awaitable<int> answer_after_yield() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  co_return 42;
}

asio::awaitable<void> yield_once() { co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable); }

asio::awaitable<int> throw_after_yield() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  throw std::runtime_error("boom");
}

asio::awaitable<int> wait_an_hour() {
  asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::hours(1));
  co_await t.async_wait(asio::use_awaitable);
  co_return 1;
}

// ---------------------------------------------------------------------------------
// Runtime

std::atomic<int> g_live_workers{0};
struct LiveWorker {
  LiveWorker() { ++g_live_workers; }
  ~LiveWorker() { --g_live_workers; }
};
// The thread_local dies when its thread exits, so the count drops to zero only once
// every worker has really ended.
void mark_live_worker() {
  thread_local LiveWorker w;
  (void)w;
}

TEST(Runtime, CreateStartsThreadsAndDestructionJoinsThem) {
  struct Case {
    unsigned requested;
    unsigned expected;
  };
  for (const Case c : {Case{1, 1}, Case{3, 3}, Case{0, 1}}) {
    SCOPED_TRACE(c.requested);
    // State the workers touch is declared before the runtime, which joins them first.
    std::mutex m;
    std::condition_variable cv;
    unsigned arrived = 0;
    std::set<std::thread::id> ids;
    bool all_on_workers = true;

    auto runtime = make_runtime(c.requested);
    ASSERT_TRUE(runtime);
    EXPECT_EQ(runtime->thread_count(), c.expected);
    EXPECT_FALSE(runtime->on_worker_thread());

    // Each handler waits until all have arrived, which is only possible when every
    // one of them sits on its own worker thread.
    for (unsigned i = 0; i < c.expected; ++i) {
      asio::post(runtime->context(), [&, n = c.expected, rtp = runtime.get()] {
        mark_live_worker();
        std::unique_lock<std::mutex> l(m);
        ids.insert(std::this_thread::get_id());
        all_on_workers = all_on_workers && rtp->on_worker_thread();
        ++arrived;
        cv.notify_all();
        cv.wait_for(l, kSafetyNet, [&] { return arrived == n; });
      });
    }
    {
      std::unique_lock<std::mutex> l(m);
      ASSERT_TRUE(cv.wait_for(l, kSafetyNet, [&] { return arrived == c.expected; }));
      EXPECT_EQ(ids.size(), c.expected);
      EXPECT_TRUE(all_on_workers);
    }
    runtime.reset();
    EXPECT_EQ(g_live_workers.load(), 0);
  }
}

TEST(Runtime, SharedRuntimeIsOneInstance) {
  std::vector<rt::Runtime*> seen(8, nullptr);
  std::vector<std::thread> callers;
  for (auto& slot : seen) {
    callers.emplace_back([&slot] {
      auto r = rt::shared_runtime();
      if (r) slot = r.value();
    });
  }
  for (auto& t : callers) t.join();

  auto again = rt::shared_runtime();
  ASSERT_TRUE(again.ok());
  for (rt::Runtime* p : seen) EXPECT_EQ(p, again.value());
  EXPECT_TRUE(rt::shared_runtime_started());
  EXPECT_EQ(again.value()->thread_count(), rt::default_thread_count());

  auto out = rt::block_on(again.value()->executor(), answer_after_yield(), {});
  ASSERT_FALSE(out.error);
  EXPECT_EQ(out.value, 42);
}

// ---------------------------------------------------------------------------------
// spawn and CancelHandle

TEST(Spawn, OnDoneReceivesTheValueOrTheException) {
  auto runtime = make_runtime(2);
  ASSERT_TRUE(runtime);

  std::promise<std::pair<std::exception_ptr, int>> value;
  rt::spawn(runtime->executor(), answer_after_yield(),
            [&](std::exception_ptr e, int v) { value.set_value({e, v}); });
  auto [e1, v1] = value.get_future().get();
  EXPECT_FALSE(e1);
  EXPECT_EQ(v1, 42);

  std::promise<std::exception_ptr> unit;
  rt::spawn(runtime->executor(), yield_once(), [&](std::exception_ptr e) { unit.set_value(e); });
  EXPECT_FALSE(unit.get_future().get());

  std::promise<std::exception_ptr> thrown;
  rt::spawn(runtime->executor(), throw_after_yield(), [&](std::exception_ptr e, int) { thrown.set_value(e); });
  const auto e3 = thrown.get_future().get();
  ASSERT_TRUE(e3);
  EXPECT_THROW(std::rethrow_exception(e3), std::runtime_error);
}

TEST(Spawn, CancelAbandonsACoroutineSuspendedOnATimer) {
  auto runtime = make_runtime(2);
  ASSERT_TRUE(runtime);

  std::promise<void> suspended;
  std::promise<std::exception_ptr> done;
  std::atomic<bool> resumed{false};
  auto op = [&]() -> asio::awaitable<int> {
    asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::hours(1));
    // Announced from the task's strand; the cancel is posted to the same strand, so
    // it runs only once the coroutine is parked in async_wait.
    suspended.set_value();
    co_await t.async_wait(asio::use_awaitable);
    resumed = true;
    co_return 1;
  };
  auto handle = rt::spawn(runtime->executor(), op(), [&](std::exception_ptr e, int) { done.set_value(e); });
  suspended.get_future().wait();
  handle.cancel();

  auto f = done.get_future();
  ASSERT_EQ(f.wait_for(kSafetyNet), std::future_status::ready);
  EXPECT_TRUE(is_aborted(f.get()));
  EXPECT_FALSE(resumed);

  handle.cancel();  // a second cancel of a finished task does nothing
}

TEST(Spawn, CancelAfterCompletionIsHarmless) {
  auto runtime = make_runtime(2);
  ASSERT_TRUE(runtime);

  std::promise<std::pair<std::exception_ptr, int>> first;
  auto handle = rt::spawn(runtime->executor(), answer_after_yield(),
                          [&](std::exception_ptr e, int v) { first.set_value({e, v}); });
  auto [e, v] = first.get_future().get();
  EXPECT_FALSE(e);
  EXPECT_EQ(v, 42);
  handle.cancel();
  handle.cancel();
  rt::CancelHandle{}.cancel();  // an empty handle is a no-op as well

  // The runtime keeps working after the stray cancels.
  auto out = rt::block_on(runtime->executor(), answer_after_yield(), {});
  EXPECT_FALSE(out.error);
  EXPECT_EQ(out.value, 42);
}

// ---------------------------------------------------------------------------------
// block_on

TEST(BlockOn, ReturnsValueOrReportsTheException) {
  auto runtime = make_runtime(2);
  ASSERT_TRUE(runtime);

  auto value = rt::block_on(runtime->executor(), answer_after_yield(), {});
  EXPECT_FALSE(value.error);
  EXPECT_FALSE(value.interrupted);
  EXPECT_EQ(value.value, 42);

  auto unit = rt::block_on(runtime->executor(), yield_once(), {});
  EXPECT_FALSE(unit.error);
  EXPECT_TRUE(unit.value);

  auto failed = rt::block_on(runtime->executor(), throw_after_yield(), {});
  ASSERT_TRUE(failed.error);
  EXPECT_FALSE(failed.value.has_value());
  EXPECT_FALSE(failed.interrupted);
  try {
    std::rethrow_exception(failed.error);
  } catch (const std::runtime_error& err) {
    EXPECT_STREQ(err.what(), "boom");
  }
}

TEST(BlockOn, InterruptCancelsALongWait) {
  auto runtime = make_runtime(2);
  ASSERT_TRUE(runtime);

  std::atomic<int> asked{0};
  auto out = rt::block_on(
      runtime->executor(), wait_an_hour(),
      [&] {
        ++asked;
        return true;
      },
      5ms);
  EXPECT_TRUE(out.interrupted);
  EXPECT_TRUE(is_aborted(out.error));
  EXPECT_FALSE(out.value.has_value());
  EXPECT_GE(asked.load(), 1);
}

TEST(BlockOn, FalseAnswersKeepWaiting) {
  auto runtime = make_runtime(2);
  ASSERT_TRUE(runtime);

  // The operation cannot end before the third poll releases it, so the loop must have
  // asked at least three times and carried on after each "no".
  std::atomic<bool> released{false};
  std::atomic<int> asked{0};
  auto op = [&]() -> asio::awaitable<int> {
    asio::steady_timer t(co_await asio::this_coro::executor);
    while (!released) {
      t.expires_after(1ms);
      co_await t.async_wait(asio::use_awaitable);
    }
    co_return 7;
  };
  auto out = rt::block_on(
      runtime->executor(), op(),
      [&] {
        if (++asked >= 3) released = true;
        return false;
      },
      2ms);
  EXPECT_FALSE(out.interrupted);
  EXPECT_FALSE(out.error);
  EXPECT_EQ(out.value, 7);
  EXPECT_GE(asked.load(), 3);
}

// ---------------------------------------------------------------------------------
// AsyncRwLock queueing, on a single-threaded context run with poll()

class RwLockQueue : public ::testing::Test {
 protected:
  // Each acquisition logs its name when granted, or "<name>:aborted".
  void acquire(bool exclusive, std::string name, asio::cancellation_slot slot = {}) {
    lock.async_acquire(exclusive, asio::bind_cancellation_slot(
                                      slot, asio::bind_executor(ctx, [this, name](std::error_code ec) {
                                        if (ec == asio::error::operation_aborted) {
                                          log.push_back(name + ":aborted");
                                        } else if (ec) {
                                          log.push_back(name + ":" + ec.message());
                                        } else {
                                          log.push_back(name);
                                        }
                                      })));
  }
  // Runs every completion that is ready and returns the log so far.
  std::vector<std::string> settle() {
    ctx.restart();
    ctx.poll();
    return log;
  }
  using Log = std::vector<std::string>;

  asio::io_context ctx;
  rt::AsyncRwLock lock;
  Log log;
};

TEST_F(RwLockQueue, ReadersShareAndAWriterWaitsForAllOfThem) {
  acquire(false, "R1");
  EXPECT_TRUE(log.empty()) << "completion must not run inside the initiating call";
  acquire(false, "R2");
  EXPECT_EQ(settle(), (Log{"R1", "R2"}));

  acquire(true, "W");
  EXPECT_EQ(settle(), (Log{"R1", "R2"}));
  lock.unlock_shared();
  EXPECT_EQ(settle(), (Log{"R1", "R2"})) << "one reader still holds the lock";
  lock.unlock_shared();
  EXPECT_EQ(settle(), (Log{"R1", "R2", "W"}));
  lock.unlock();
}

TEST_F(RwLockQueue, WritersExcludeEachOtherAndReaders) {
  acquire(true, "W1");
  acquire(true, "W2");
  acquire(false, "R");
  EXPECT_EQ(settle(), (Log{"W1"}));
  lock.unlock();
  EXPECT_EQ(settle(), (Log{"W1", "W2"}));
  lock.unlock();
  EXPECT_EQ(settle(), (Log{"W1", "W2", "R"}));
  lock.unlock_shared();
}

TEST_F(RwLockQueue, WriterQueuedBehindReadersGoesBeforeLaterReaders) {
  acquire(false, "R1");
  EXPECT_EQ(settle(), (Log{"R1"}));
  acquire(true, "W");
  // A reader arriving now would share with R1 if the lock let readers barge; it must
  // queue behind the writer instead, or a stream of readers could starve writers.
  acquire(false, "R2");
  acquire(false, "R3");
  EXPECT_EQ(settle(), (Log{"R1"}));

  lock.unlock_shared();
  EXPECT_EQ(settle(), (Log{"R1", "W"}));
  lock.unlock();
  EXPECT_EQ(settle(), (Log{"R1", "W", "R2", "R3"}));
  lock.unlock_shared();
  lock.unlock_shared();

  acquire(true, "W2");
  EXPECT_EQ(settle().back(), "W2");
  lock.unlock();
}

TEST_F(RwLockQueue, CancelledWaitingWriterLetsTheReadersBehindItIn) {
  asio::cancellation_signal writer_cancel;
  acquire(false, "R1");
  acquire(true, "W", writer_cancel.slot());
  acquire(false, "R2");
  EXPECT_EQ(settle(), (Log{"R1"}));

  writer_cancel.emit(asio::cancellation_type::terminal);
  const Log after = settle();
  ASSERT_EQ(after.size(), 3u);
  EXPECT_NE(std::find(after.begin(), after.end(), "W:aborted"), after.end());
  EXPECT_NE(std::find(after.begin(), after.end(), "R2"), after.end());

  lock.unlock_shared();
  lock.unlock_shared();
  acquire(true, "W3");
  EXPECT_EQ(settle().back(), "W3") << "the lock is wedged after a cancelled waiter";
  lock.unlock();
}

TEST_F(RwLockQueue, CancelAfterGrantDoesNotReleaseTheLock) {
  asio::cancellation_signal late_cancel;
  acquire(true, "W", late_cancel.slot());
  EXPECT_EQ(settle(), (Log{"W"}));

  late_cancel.emit(asio::cancellation_type::terminal);
  acquire(false, "R");
  EXPECT_EQ(settle(), (Log{"W"})) << "a stale cancel must not hand the lock to others";
  lock.unlock();
  EXPECT_EQ(settle(), (Log{"W", "R"}));
  lock.unlock_shared();
}

TEST_F(RwLockQueue, CancelledCoroutineWaitCompletesWithOperationAborted) {
  asio::cancellation_signal cancel;
  bool entered = false;
  std::exception_ptr outcome;
  bool finished = false;

  acquire(true, "holder");
  asio::co_spawn(
      ctx,
      [&]() -> asio::awaitable<void> {
        auto guard = co_await lock.shared();
        entered = true;
      },
      asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e) {
        outcome = e;
        finished = true;
      }));
  EXPECT_EQ(settle(), (Log{"holder"}));
  EXPECT_FALSE(finished);

  cancel.emit(asio::cancellation_type::terminal);
  settle();
  ASSERT_TRUE(finished);
  EXPECT_FALSE(entered);
  EXPECT_TRUE(is_aborted(outcome));

  // The abandoned reader left no trace: once the holder lets go, a writer gets in.
  lock.unlock();
  acquire(true, "after");
  EXPECT_EQ(settle(), (Log{"holder", "after"}));
  lock.unlock();
}

// ---------------------------------------------------------------------------------
// AsyncRwLock under real concurrency

struct Census {
  std::atomic<int> readers{0};
  std::atomic<int> writers{0};
  std::atomic<int> violations{0};
  std::atomic<int> failures{0};
  long long guarded = 0;  // written only under the exclusive lock
};

asio::awaitable<void> lock_worker(rt::AsyncRwLock& lock, Census& c, int id, int iterations) {
  auto ex = co_await asio::this_coro::executor;
  for (int j = 0; j < iterations; ++j) {
    if ((id + j) % 4 == 0) {
      auto guard = co_await lock.exclusive();
      if (++c.writers != 1 || c.readers.load() != 0) ++c.violations;
      const long long before = c.guarded;
      // Suspend inside the section so that other tasks get every chance to barge in.
      co_await asio::post(ex, asio::use_awaitable);
      c.guarded = before + 1;
      if (c.readers.load() != 0) ++c.violations;
      --c.writers;
    } else {
      auto guard = co_await lock.shared();
      ++c.readers;
      if (c.writers.load() != 0) ++c.violations;
      co_await asio::post(ex, asio::use_awaitable);
      if (c.writers.load() != 0) ++c.violations;
      --c.readers;
    }
  }
}

TEST(RwLockConcurrency, WritersExcludeEveryoneAcrossThreads) {
  constexpr int kTasks = 32;
  constexpr int kIterations = 200;
  rt::AsyncRwLock lock;
  Census census;
  WaitGroup finished(kTasks);
  auto runtime = make_runtime(4);
  ASSERT_TRUE(runtime);

  long long expected_writes = 0;
  for (int id = 0; id < kTasks; ++id) {
    for (int j = 0; j < kIterations; ++j) expected_writes += (id + j) % 4 == 0;
    rt::spawn(runtime->executor(), lock_worker(lock, census, id, kIterations), [&](std::exception_ptr e) {
      if (e) ++census.failures;
      finished.done();
    });
  }
  ASSERT_TRUE(finished.wait()) << "tasks did not finish: the lock is wedged";
  runtime.reset();

  EXPECT_EQ(census.violations.load(), 0);
  EXPECT_EQ(census.failures.load(), 0);
  EXPECT_EQ(census.guarded, expected_writes);
  EXPECT_EQ(census.readers.load(), 0);
  EXPECT_EQ(census.writers.load(), 0);
}

}  // namespace

// ---------------------------------------------------------------------------------
// Hardening: cancellation handlers, fork, worker identification

namespace {
TEST_F(RwLockQueue, GrantedWaitLeavesNoCancellationHandlerBehind) {
  // The handler refers to the lock; left installed, a later cancellation of the
  // same operation would reach a lock that may be gone.
  asio::cancellation_signal sig;
  acquire(true, "W", sig.slot());
  EXPECT_EQ(settle(), (Log{"W"}));
  EXPECT_FALSE(sig.slot().has_handler());
  asio::cancellation_signal sig2;
  acquire(false, "R", sig2.slot());
  EXPECT_EQ(settle(), (Log{"W"}));
  sig2.emit(asio::cancellation_type::terminal);
  EXPECT_EQ(settle(), (Log{"W", "R:aborted"}));
  EXPECT_FALSE(sig2.slot().has_handler());
  lock.unlock();
}

TEST_F(RwLockQueue, ForkedChildStartsTheLockOver) {
  // The parent holds the lock and has a waiter queued: in the child both belong to
  // nobody, and a new acquisition must still be granted.
  acquire(true, "W");
  acquire(false, "R");
  EXPECT_EQ(settle(), (Log{"W"}));
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    asio::io_context child_ctx;
    bool granted = false;
    lock.async_acquire(true, asio::bind_executor(child_ctx, [&](std::error_code ec) { granted = !ec; }));
    child_ctx.run_for(std::chrono::seconds(5));
    _exit(granted ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  lock.unlock();
  EXPECT_EQ(settle(), (Log{"W", "R"}));
  lock.unlock_shared();
}

TEST(Runtime, KnowsItsWorkerThreads) {
  EXPECT_FALSE(rt::on_runtime_thread());
  auto runtime = make_runtime(1);
  ASSERT_TRUE(runtime);
  std::promise<bool> on_worker;
  asio::post(runtime->context(), [&] { on_worker.set_value(rt::on_runtime_thread()); });
  EXPECT_TRUE(on_worker.get_future().get());
}

TEST(Runtime, WorkersLeaveFaultSignalsOpen) {
  auto runtime = make_runtime(1);
  ASSERT_TRUE(runtime);
  std::promise<sigset_t> mask;
  asio::post(runtime->context(), [&] {
    sigset_t m;
    pthread_sigmask(SIG_SETMASK, nullptr, &m);
    mask.set_value(m);
  });
  const sigset_t m = mask.get_future().get();
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) EXPECT_FALSE(sigismember(&m, sig)) << sig;
  for (int sig : {SIGINT, SIGTERM, SIGCHLD}) EXPECT_TRUE(sigismember(&m, sig)) << sig;
}
}  // namespace
