// Requests waiting for their response (stdio and SSE transports).
//
// A requester creates a Slot on its own executor, files it under its id, sends the
// request and waits on the slot's timer; whoever reads the matching response takes
// the slot out of the table and completes it, which cancels the timer through the
// requester's executor. The table's mutex is held for one map operation only.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

#include "corvane/json/value.hpp"
#include "corvane/mcp/types.hpp"

namespace corvane::mcp::detail {

struct Slot {
  explicit Slot(asio::any_io_executor ex) : executor(ex), timer(ex) {}
  asio::any_io_executor executor;  // the requester's (a strand): the timer lives there
  asio::steady_timer timer;
  std::mutex m;
  bool done = false;       // an outcome was delivered
  bool abandoned = false;  // the requester stopped waiting
  json::Value value;
  std::optional<McpError> error;
};

class PendingTable {
 public:
  void insert(std::int64_t id, std::shared_ptr<Slot> slot);
  std::shared_ptr<Slot> take(std::int64_t id);
  void remove(std::int64_t id) { (void)take(id); }
  std::size_t size();

 private:
  std::mutex m_;
  std::unordered_map<std::int64_t, std::shared_ptr<Slot>> map_;
};

// Delivers a parsed response to the request it belongs to (dropped when none waits).
void deliver(PendingTable& table, JsonRpcResponse response);

// Waits for the slot's outcome at most `timeout` from now (a deadline beyond the
// clock's range means no limit). On timeout the entry is removed and the outcome is
// RequestTimeout; a cancelled wait removes it too and rethrows the cancellation.
asio::awaitable<Outcome<json::Value>> wait_for(std::shared_ptr<Slot> slot, std::shared_ptr<PendingTable> table,
                                               std::int64_t id, std::chrono::seconds timeout);

// True when the running coroutine was cancelled (its aborted operation must end it).
asio::awaitable<bool> cancelled();

}  // namespace corvane::mcp::detail
