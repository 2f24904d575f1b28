// Asynchronous runtimes: an asio::io_context driven by a fixed pool of threads.
//
// Two kinds exist. The shared runtime (shared_runtime()) is created lazily on first
// use with one worker per CPU core and is never destroyed: it is leaked on purpose,
// because joining threads while the interpreter finalises is a classic crash. Private
// runtimes (Runtime::create) belong to one object, which drops them with itself; the
// destructor stops the context and joins its threads.
//
// Thread-safety: executor() and context() may be used from any thread. A Runtime
// must not be destroyed from one of its own worker threads.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "corvane/result.hpp"

namespace corvane::runtime {

class Runtime {
 public:
  // Starts `threads` workers (at least one). The error is the operating system's
  // text when a thread cannot be started.
  static Result<std::unique_ptr<Runtime>, std::string> create(unsigned threads, const char* name);

  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& context() noexcept { return ctx_; }
  asio::any_io_executor executor() noexcept { return ctx_.get_executor(); }
  std::size_t thread_count() const noexcept { return threads_.size(); }
  // True when the calling thread is one of this runtime's workers.
  bool on_worker_thread() const noexcept;

 private:
  Runtime() = default;
  void shutdown() noexcept;

  asio::io_context ctx_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_{ctx_.get_executor()};
  std::vector<std::thread> threads_;
};

// Number of worker threads a default runtime gets: one per core, at least one.
unsigned default_thread_count() noexcept;

// The process-wide runtime, created on first call. Concurrent first calls create it
// once. Fails only when its threads cannot be started; a later call tries again.
Result<Runtime*, std::string> shared_runtime();

// True when the calling thread is a worker of any runtime. Blocking on a runtime
// from one of its workers can deadlock, so callers refuse to.
bool on_runtime_thread() noexcept;

// True once the shared runtime exists (it never stops existing).
bool shared_runtime_started() noexcept;

}  // namespace corvane::runtime
