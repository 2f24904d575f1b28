// The SSE transport: responses arrive on one long-lived event stream
// ({base}/events), requests are POSTed to {base}/messages and their own response
// bodies are not used. A listener task reads the stream and completes waiting
// requests through the pending table.
//
// The event stream has no deadline: the configured timeout limits each POST and each
// wait for a response, and a stream cut off after that long would leave every later
// request to time out.
#include <utility>

#include <asio/execution/context.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "corvane/mcp/server.hpp"
#include "corvane/runtime/task.hpp"
#include "corvane/transport/http.hpp"
#include "http_common.hpp"
#include "pending.hpp"

namespace corvane::mcp {

namespace {

// The URL without its trailing slashes, or nothing.
std::optional<std::string> base_url(const McpServerConfig& cfg) {
  if (!cfg.url) return std::nullopt;
  std::string b = *cfg.url;
  while (!b.empty() && b.back() == '/') b.pop_back();
  return b;
}

// UTF-8 text with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    std::size_t len = 0;
    std::uint32_t lo = 0x80, hi = 0xBF;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    std::size_t k = 1;
    if (len) {
      for (; k < len && i + k < n; ++k) {
        const unsigned char b = p[i + k];
        const std::uint32_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (b < l || b > h) break;
      }
    }
    if (len && k == len) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      i += k;  // the maximal invalid prefix becomes one replacement character
    }
  }
  return out;
}

void handle_event(detail::PendingTable& table, std::string_view event) {
  std::size_t pos = 0;
  while (pos <= event.size()) {
    auto nl = event.find('\n', pos);
    if (nl == std::string_view::npos) nl = event.size();
    std::string_view line = event.substr(pos, nl - pos);
    pos = nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() < 5 || line.substr(0, 5) != "data:") continue;
    std::string_view data = line.substr(5);
    const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!data.empty() && is_space(data.front())) data.remove_prefix(1);
    while (!data.empty() && is_space(data.back())) data.remove_suffix(1);
    auto r = parse_response(data);
    if (r) detail::deliver(table, std::move(*r));
  }
}

asio::awaitable<void> listener_task(transport::HttpClient http, transport::HttpRequest req,
                                    std::shared_ptr<detail::PendingTable> table) {
  auto open = http.open(std::move(req));
  auto s = co_await std::move(open);
  if (!s) co_return;
  transport::BodyStream body = std::move(s).value();
  if (body.head().status < 200 || body.head().status > 299) co_return;
  // Bytes are kept raw until an event is complete: the blank line that ends it is
  // ASCII, so a character split between two chunks is decoded whole.
  std::string buf;
  std::size_t scanned = 0;
  for (;;) {
    auto next = body.next();
    auto chunk = co_await std::move(next);
    if (!chunk || chunk.value().empty()) break;
    buf += chunk.value();
    std::size_t start = 0;
    for (;;) {
      const auto sep = buf.find("\n\n", scanned > 0 ? scanned - 1 : 0);
      if (sep == std::string::npos) {
        scanned = buf.size();
        break;
      }
      handle_event(*table, lossy_utf8(std::string_view(buf).substr(start, sep - start)));
      start = sep + 2;
      scanned = start;
    }
    if (start > 0) {
      buf.erase(0, start);
      scanned -= start;
    }
  }
}

}  // namespace

struct SseServer::Shared {
  transport::HttpClient http;
  std::shared_ptr<detail::PendingTable> pending;
  std::optional<runtime::CancelHandle> listener;

  void stop_listener() {
    if (listener) listener->cancel();
    listener.reset();
  }
};

SseServer::SseServer(McpServerConfig config)
    : McpServer(std::move(config)),
      shared_(std::make_shared<Shared>(
          Shared{detail::make_http_client(), std::make_shared<detail::PendingTable>(), std::nullopt})) {}

SseServer::~SseServer() { shared_->stop_listener(); }

asio::awaitable<VoidOutcome> SseServer::connect() {
  if (state() == ServerState::Connected) co_return VoidOutcome{};
  set_state(ServerState::Connecting);
  auto base = base_url(config_);
  if (!base) {
    set_state(ServerState::Failed);
    co_return VoidOutcome{{}, McpError::connection_failed("No URL specified")};
  }
  shared_->stop_listener();
  transport::HttpRequest req;
  req.method = "GET";
  req.url = *base + "/events";
  req.headers.emplace_back("Accept", "text/event-stream");
  detail::add_auth(config_, req.headers);
  req.timeout = std::chrono::milliseconds(0);
  auto ex = co_await asio::this_coro::executor;
  // The listener gets a strand of its own on the runtime, not one inside ours.
  auto& ioc = static_cast<asio::io_context&>(asio::query(ex, asio::execution::context));
  auto handle = runtime::CancelHandle::create(ioc.get_executor());
  handle.start(listener_task(shared_->http, std::move(req), shared_->pending), [](std::exception_ptr) {});
  shared_->listener = handle;

  // Give the stream a moment to open before the first response is due on it.
  asio::steady_timer pause(ex, std::chrono::milliseconds(100));
  auto w = pause.async_wait(asio::use_awaitable);
  co_await std::move(w);

  auto hs = handshake();
  VoidOutcome r = co_await std::move(hs);
  if (!r.ok()) {
    set_state(ServerState::Failed);
    shared_->stop_listener();
    co_return r;
  }
  set_state(ServerState::Connected);
  co_return VoidOutcome{};
}

asio::awaitable<Outcome<json::Value>> SseServer::request(std::string method, std::optional<json::Value> params) {
  using Out = Outcome<json::Value>;
  auto base = base_url(config_);
  if (!base) co_return Out{{}, McpError::connection_failed("No URL specified")};
  const std::int64_t id = next_id_.fetch_add(1, std::memory_order_relaxed);
  auto text = request_text(id, method, params);
  if (!text) co_return Out{{}, McpError::json_error(std::move(text).error().message)};
  auto ex = co_await asio::this_coro::executor;
  auto slot = std::make_shared<detail::Slot>(ex);
  auto table = shared_->pending;
  table->insert(id, slot);
  auto req = detail::post_request(config_, *base + "/messages", std::move(text).value());
  auto send = shared_->http.send(std::move(req));
  auto r = co_await std::move(send);
  if (!r) {
    // No response will come for a request that never arrived.
    table->remove(id);
    co_return Out{{}, McpError::connection_failed(r.error().description)};
  }
  const auto status = r.value().head.status;
  if (status < 200 || status > 299) {
    table->remove(id);
    co_return Out{{}, McpError::connection_failed("HTTP error: " + status_text(status))};
  }
  auto wait = detail::wait_for(std::move(slot), std::move(table), id, config_.timeout);
  co_return co_await std::move(wait);
}

asio::awaitable<void> SseServer::notify_initialized() {
  auto base = base_url(config_);
  if (!base) co_return;
  auto req = detail::post_request(config_, *base + "/messages", initialized_notification_text());
  auto send = shared_->http.send(std::move(req));
  auto r = co_await std::move(send);
  (void)r;
}

asio::awaitable<Outcome<std::vector<McpTool>>> SseServer::list_tools() {
  auto op = list_tools_via_request();
  co_return co_await std::move(op);
}

asio::awaitable<void> SseServer::disconnect() {
  set_state(ServerState::ShuttingDown);
  shared_->stop_listener();
  set_state(ServerState::Disconnected);
  record_.reset();
  co_return;
}

}  // namespace corvane::mcp
