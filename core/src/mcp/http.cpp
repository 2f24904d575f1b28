// The plain HTTP transport: one POST per JSON-RPC message, the response body is the
// response. No background work and nothing held open beyond pooled connections.
#include <utility>

#include "corvane/mcp/server.hpp"
#include "corvane/transport/http.hpp"
#include "http_common.hpp"

namespace corvane::mcp {

// Holds the client behind a shared pointer, so the server object stores only that pointer.
struct HttpServer::Shared {
  transport::HttpClient http;
};

HttpServer::HttpServer(McpServerConfig config)
    : McpServer(std::move(config)), shared_(std::make_shared<Shared>(Shared{detail::make_http_client()})) {}

HttpServer::~HttpServer() = default;

// Each call is one POST. A transport failure or a status outside 200–299 becomes
// connection_failed, an unparsable body or a non-response becomes invalid_response, and a JSON-RPC
// error is passed through as the outcome's error.
asio::awaitable<Outcome<json::Value>> HttpServer::request(std::string method, std::optional<json::Value> params) {
  using Out = Outcome<json::Value>;
  if (!config_.url) co_return Out{{}, McpError::connection_failed("No URL specified")};
  // The relaxed increment only has to give concurrent requests distinct ids; no other memory
  // ordering depends on it.
  const std::int64_t id = next_id_.fetch_add(1, std::memory_order_relaxed);
  auto text = request_text(id, method, params);
  if (!text) co_return Out{{}, McpError::json_error(std::move(text).error().message)};
  auto req = detail::post_request(config_, *config_.url, std::move(text).value());
  auto send = shared_->http.send(std::move(req));
  auto r = co_await std::move(send);
  if (!r) co_return Out{{}, McpError::connection_failed(r.error().description)};
  const auto& resp = r.value();
  // A 404 or 302, for example, fails here before the body is looked at.
  if (resp.head.status < 200 || resp.head.status > 299) {
    co_return Out{{}, McpError::connection_failed("HTTP error: " + status_text(resp.head.status))};
  }
  auto v = json::parse(resp.body);
  if (!v) co_return Out{{}, McpError::invalid_response("error decoding response body: " + v.error().message)};
  auto parsed = read_response(std::move(v).value());
  if (!parsed) {
    co_return Out{{}, McpError::invalid_response("error decoding response body: not a JSON-RPC response")};
  }
  if (parsed->error) co_return Out{{}, std::move(parsed->error)};
  co_return Out{std::move(parsed->result), std::nullopt};
}

// The send result is discarded, so a failed notification never fails the handshake that awaits it.
asio::awaitable<void> HttpServer::notify_initialized() {
  if (!config_.url) co_return;
  auto req = detail::post_request(config_, *config_.url, initialized_notification_text());
  auto send = shared_->http.send(std::move(req));
  auto r = co_await std::move(send);
  (void)r;
}

// An already connected server returns success without a new handshake. The state reaches Connected
// only after the handshake succeeds; a missing URL or a failed handshake leaves it Failed.
asio::awaitable<VoidOutcome> HttpServer::connect() {
  if (state() == ServerState::Connected) co_return VoidOutcome{};
  set_state(ServerState::Connecting);
  if (!config_.url) {
    set_state(ServerState::Failed);
    co_return VoidOutcome{{}, McpError::connection_failed("No URL specified")};
  }
  auto hs = handshake();
  VoidOutcome r = co_await std::move(hs);
  if (!r.ok()) {
    set_state(ServerState::Failed);
    co_return r;
  }
  set_state(ServerState::Connected);
  co_return VoidOutcome{};
}

asio::awaitable<Outcome<std::vector<McpTool>>> HttpServer::list_tools() {
  auto op = list_tools_via_request();
  co_return co_await std::move(op);
}

// Nothing is closed here: only the state and the stored server record are reset.
asio::awaitable<void> HttpServer::disconnect() {
  set_state(ServerState::Disconnected);
  record_.reset();
  co_return;
}

}  // namespace corvane::mcp
