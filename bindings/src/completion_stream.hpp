// The Python CompletionStream (registration group 3) as the clients see it: they
// create one when a streamed completion's response head has arrived.
#pragma once

#include <memory>

#include <asio/any_io_executor.hpp>
#include <nanobind/nanobind.h>

#include "corvane/runtime/rwlock.hpp"
#include "corvane/streaming/stream.hpp"

namespace corvane::py {

namespace nb = nanobind;

// Shared by the Python object and every pending __anext__; the lock hands items out
// one waiter at a time. Dropping the last holder abandons the HTTP transfer.
struct StreamShared {
  explicit StreamShared(streaming::ChunkStream s) : stream(std::move(s)) {}
  // __anext__ calls start on this strand, so they queue for the lock in call order and
  // concurrent calls receive the chunks in the order they were made (set on first use,
  // with the interpreter lock held).
  asio::any_io_executor order;
  runtime::AsyncRwLock lock;
  streaming::ChunkStream stream;
};

struct PyCompletionStream {
  std::shared_ptr<StreamShared> s;
};

}  // namespace corvane::py
