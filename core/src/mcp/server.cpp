/*
 * Implements the transport-independent steps of an MCP server, namely the initialize handshake and
 * tool listing built on the transport's request, and the pending table that asynchronous
 * transports use to match responses to waiters. A response is delivered by taking its slot out of
 * the table, filling it under the slot's mutex and cancelling the waiter's timer on the waiter's
 * executor. wait_for marks the slot abandoned before removing it, so a response arriving after a
 * timeout is dropped.
 */
#include "corvane/mcp/server.hpp"

#include <asio/redirect_error.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "pending.hpp"

namespace corvane::mcp {

// The order is initialize, parse the result, send the notification, then store the record. A
// failed parse returns before any notification is sent.
asio::awaitable<VoidOutcome> McpServer::handshake() {
  auto op = request("initialize", initialize_params());
  auto init = co_await std::move(op);
  if (!init.ok()) co_return VoidOutcome{{}, std::move(init.error)};
  auto rec = read_initialize_result(init.value);
  if (!rec) co_return VoidOutcome{{}, McpError::json_error(std::move(rec).error())};
  auto note = notify_initialized();
  co_await std::move(note);
  ServerRecord r = std::move(rec).value();
  r.configured_name = config_.name;
  // The record becomes visible only after the notification was awaited.
  record_ = std::move(r);
  co_return VoidOutcome{};
}

asio::awaitable<Outcome<std::vector<McpTool>>> McpServer::list_tools_via_request() {
  using Out = Outcome<std::vector<McpTool>>;
  // Fails fast with disconnected instead of sending a request to an unconnected server.
  if (state() != ServerState::Connected) co_return Out{{}, McpError::disconnected()};
  auto op = request("tools/list", std::nullopt);
  auto res = co_await std::move(op);
  if (!res.ok()) co_return Out{{}, std::move(res.error)};
  auto tools = read_list_tools_result(res.value);
  if (!tools) co_return Out{{}, McpError::json_error(std::move(tools).error())};
  co_return Out{std::move(tools).value(), std::nullopt};
}

namespace detail {

void PendingTable::insert(std::int64_t id, std::shared_ptr<Slot> slot) {
  std::lock_guard<std::mutex> l(m_);
  // A repeated id replaces the earlier slot rather than failing.
  map_.insert_or_assign(id, std::move(slot));
}

std::shared_ptr<Slot> PendingTable::take(std::int64_t id) {
  std::lock_guard<std::mutex> l(m_);
  // Removing and returning happen under one lock, so two callers can never both receive the same
  // slot.
  auto node = map_.extract(id);
  return node ? std::move(node.mapped()) : nullptr;
}

std::size_t PendingTable::size() {
  std::lock_guard<std::mutex> l(m_);
  return map_.size();
}

void deliver(PendingTable& table, JsonRpcResponse response) {
  std::shared_ptr<Slot> slot = table.take(response.id);
  if (!slot) return;
  {
    std::lock_guard<std::mutex> l(slot->m);
    // The waiter already gave up; the outcome is discarded.
    if (slot->abandoned) return;
    slot->done = true;
    slot->value = std::move(response.result);
    slot->error = std::move(response.error);
  }
  // The timer belongs to the requester's strand: wake it there.
  asio::post(slot->executor, [slot] { slot->timer.cancel(); });
}

asio::awaitable<bool> cancelled() {
  auto cs = co_await asio::this_coro::cancellation_state;
  co_return cs.cancelled() != asio::cancellation_type::none;
}

asio::awaitable<Outcome<json::Value>> wait_for(std::shared_ptr<Slot> slot, std::shared_ptr<PendingTable> table,
                                               std::int64_t id, std::chrono::seconds timeout) {
  using Clock = asio::steady_timer::clock_type;
  const auto now = Clock::now();
  // A negative timeout leaves the deadline at the clock's maximum, meaning no limit. For 30 s with
  // ample room, the deadline is now plus 30 s; a timeout at least as large as the room also stays
  // at the maximum.
  auto deadline = Clock::time_point::max();
  if (timeout.count() >= 0) {
    const auto room = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now);
    if (timeout < room) deadline = now + std::chrono::duration_cast<Clock::duration>(timeout);
  }
  auto take = [&]() -> std::optional<Outcome<json::Value>> {
    std::lock_guard<std::mutex> l(slot->m);
    if (!slot->done) return std::nullopt;
    return Outcome<json::Value>{std::move(slot->value), std::move(slot->error)};
  };
  // The response may have arrived before this point, so no timer wait is needed.
  if (auto r = take()) co_return std::move(*r);
  slot->timer.expires_at(deadline);
  asio::error_code ec;
  auto wait = slot->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  // Resumes when deliver cancels the timer, when the deadline passes, or when the coroutine itself
  // is cancelled.
  co_await std::move(wait);
  {
    std::lock_guard<std::mutex> l(slot->m);
    // Checking done first lets a delivery that races the timer still win.
    if (slot->done) co_return Outcome<json::Value>{std::move(slot->value), std::move(slot->error)};
    slot->abandoned = true;
  }
  table->remove(id);
  // An error without coroutine cancellation is reported as a timeout.
  if (ec) {
    auto c = cancelled();
    if (co_await std::move(c)) throw asio::system_error(asio::error::operation_aborted);
  }
  co_return Outcome<json::Value>{{}, McpError::timeout()};
}

}  // namespace detail

}  // namespace corvane::mcp
