// MCP server connections: one class per transport behind the McpServer interface.
//
//   StdioServer  the server is a child process; JSON-RPC lines on its stdin/stdout
//   SseServer    responses arrive on an event stream ({base}/events), requests are
//                POSTed to {base}/messages
//   HttpServer   every request is one POST whose body is the response
//
// Each connect() performs the MCP handshake ("initialize", then the
// "notifications/initialized" notification) and ends in Connected or Failed;
// list_tools() asks for "tools/list"; disconnect() releases the transport and always
// succeeds. Operations return an Outcome (value or McpError) and never throw, except
// for the operation_aborted of a cancelled coroutine.
//
// Ownership: a server's coroutines use the object, so the caller keeps it alive (the
// binding holds it by shared_ptr in every coroutine frame). Background tasks (stdio
// reader, writer and stderr drain; the SSE listener) hold only what they use, never
// the server, so dropping the server ends them. Dropping a StdioServer kills and
// reaps its child.
//
// Thread-safety: one operation at a time per object (the binding serialises them with
// an AsyncRwLock); name() and state() may be read from any thread. Operations run on
// a strand (as every task of the runtime does): a waiting request's timer lives on
// its requester's executor.
//
// Fork: a forked copy that drops or disconnects an inherited StdioServer leaves the
// child alone (it belongs to the parent).
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "corvane/json/value.hpp"
#include "corvane/mcp/config.hpp"
#include "corvane/mcp/types.hpp"

namespace corvane::mcp {

class McpServer {
 public:
  explicit McpServer(McpServerConfig config) : config_(std::move(config)) {}
  virtual ~McpServer() = default;
  McpServer(const McpServer&) = delete;
  McpServer& operator=(const McpServer&) = delete;

  virtual asio::awaitable<VoidOutcome> connect() = 0;
  virtual asio::awaitable<Outcome<std::vector<McpTool>>> list_tools() = 0;
  virtual asio::awaitable<void> disconnect() = 0;

  const std::string& name() const noexcept { return config_.name; }
  ServerState state() const noexcept { return state_.load(std::memory_order_acquire); }
  const McpServerConfig& config() const noexcept { return config_; }
  // What the last successful handshake learned; absent when not connected.
  const std::optional<ServerRecord>& server_record() const noexcept { return record_; }

 protected:
  void set_state(ServerState s) noexcept { state_.store(s, std::memory_order_release); }
  // The shared handshake and tools/list over a transport's request operation.
  asio::awaitable<VoidOutcome> handshake();
  asio::awaitable<Outcome<std::vector<McpTool>>> list_tools_via_request();
  virtual asio::awaitable<Outcome<json::Value>> request(std::string method, std::optional<json::Value> params) = 0;
  // Delivers the "initialized" notification; its outcome is ignored.
  virtual asio::awaitable<void> notify_initialized() = 0;

  McpServerConfig config_;
  std::optional<ServerRecord> record_;
  std::atomic<std::int64_t> next_id_{1};

 private:
  std::atomic<ServerState> state_{ServerState::Disconnected};
};

class StdioServer final : public McpServer {
 public:
  explicit StdioServer(McpServerConfig config);
  ~StdioServer() override;

  asio::awaitable<VoidOutcome> connect() override;
  asio::awaitable<Outcome<std::vector<McpTool>>> list_tools() override;
  asio::awaitable<void> disconnect() override;

  // The running child's process id, or -1 (tests use it to check the cleanup).
  int child_pid() const noexcept;

  struct Shared;  // the pending table and the child's streams

 private:
  asio::awaitable<Outcome<json::Value>> request(std::string method, std::optional<json::Value> params) override;
  asio::awaitable<void> notify_initialized() override;

  std::shared_ptr<Shared> shared_;
};

class SseServer final : public McpServer {
 public:
  explicit SseServer(McpServerConfig config);
  ~SseServer() override;

  asio::awaitable<VoidOutcome> connect() override;
  asio::awaitable<Outcome<std::vector<McpTool>>> list_tools() override;
  asio::awaitable<void> disconnect() override;

  struct Shared;

 private:
  asio::awaitable<Outcome<json::Value>> request(std::string method, std::optional<json::Value> params) override;
  asio::awaitable<void> notify_initialized() override;

  std::shared_ptr<Shared> shared_;
};

class HttpServer final : public McpServer {
 public:
  explicit HttpServer(McpServerConfig config);
  ~HttpServer() override;

  asio::awaitable<VoidOutcome> connect() override;
  asio::awaitable<Outcome<std::vector<McpTool>>> list_tools() override;
  asio::awaitable<void> disconnect() override;

  struct Shared;

 private:
  asio::awaitable<Outcome<json::Value>> request(std::string method, std::optional<json::Value> params) override;
  asio::awaitable<void> notify_initialized() override;

  std::shared_ptr<Shared> shared_;
};

}  // namespace corvane::mcp
