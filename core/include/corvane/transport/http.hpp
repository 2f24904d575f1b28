// The HTTP engine: every HTTP exchange of the library (gateway requests, MCP's SSE and
// POST transports) goes through an HttpClient.
//
// How it works. One process-wide engine thread owns one libcurl multi handle and
// drives every transfer with curl_multi_poll; requests reach it through a command
// queue plus curl_multi_wakeup, and results are posted back to the executor of the
// coroutine that awaits them, so no thread is ever created or blocked per request.
// Connections are pooled by the multi handle and kept alive between requests.
// Per-client settings (extra trusted roots) live on each transfer, so clients with
// different trust never share a TLS connection. Proxies come from the standard
// environment variables (http_proxy, https_proxy, all_proxy, no_proxy), which libcurl
// reads itself; nothing here overrides them. Redirects are followed.
//
// Using it:
//
//   transport::HttpClient http;                      // or HttpClient(options)
//   transport::HttpRequest req;
//   req.method = "POST"; req.url = "http://host/x";
//   req.headers = {{"content-type", "application/json"}};
//   req.body = "{}"; req.timeout = std::chrono::seconds(30);
//
//   // Whole response (status, headers, body), or a TransportFailure:
//   auto r = co_await http.send(std::move(req));
//   if (!r) ... r.error().phase / r.error().description ...
//
//   // Streamed body (SSE and friends): completes once the response head is in.
//   auto s = co_await http.open(std::move(req));
//   if (!s) ...;
//   transport::BodyStream body = std::move(s).value();
//   body.head().status ...
//   for (;;) {
//     auto chunk = co_await body.next();           // Result<std::string, TransportFailure>
//     if (!chunk) ... failure mid-body (the stream is then finished) ...
//     if (chunk.value().empty()) break;            // end of body
//     ... consume chunk.value() ...
//   }
//
// Back-pressure: a stream buffers at most `stream_buffer` bytes the consumer has not
// taken yet; beyond that the transfer is paused (CURL_WRITEFUNC_PAUSE) until next()
// drains it, so a slow consumer slows the peer instead of growing memory. A streamed
// request with `timeout` 0 has no overall deadline (long-lived event streams).
//
// Cancellation: every awaitable here honours asio cancellation (the bridge cancels a
// coroutine when its asyncio Future is cancelled or Ctrl-C hits a blocking call): the
// pending operation completes with asio::error::operation_aborted (thrown by
// co_await) and the transfer is removed from the engine. Dropping a BodyStream
// abandons its transfer as well, so an abandoned stream never holds a connection.
//
// Thread-safety: HttpClient is a cheap shared handle; send()/open() may be called
// from any thread and any number of coroutines at once. A BodyStream belongs to one
// consumer at a time (one next() pending at once).
//
// Fork: the engine thread does not survive fork(); a child process that makes a
// request gets a fresh engine (the parent's pooled connections are left alone).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "corvane/client/error.hpp"
#include "corvane/result.hpp"

namespace corvane::transport {

using client::TransportFailure;

// Header lines in order; names are sent as given (HTTP names are case-insensitive).
using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";  // "GET", "POST", "DELETE", ...
  std::string url;
  Headers headers;
  std::string body;  // sent for every method other than GET/HEAD (an empty POST body is sent as such)
  // Overall deadline: connecting, sending and receiving the whole response. Zero
  // means none (use it only for streams that are expected to stay open).
  std::chrono::milliseconds timeout{0};
  // send() only: a larger response body fails the exchange (phase Other) rather
  // than growing without bound.
  std::size_t max_body = std::size_t{64} << 20;
  // open() only: bytes buffered for a slow consumer before the transfer pauses.
  std::size_t stream_buffer = std::size_t{256} << 10;
};

struct ResponseHead {
  std::uint16_t status = 0;
  Headers headers;  // of the final response (after redirects), in arrival order
  // First value of the named header (case-insensitive), or nullopt.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct HttpResponse {
  ResponseHead head;
  std::string body;
};

// Extra trusted roots, added to the system trust store of every TLS connection of
// the clients that hold them. Immutable once built; shared between clients.
//
// The roots travel as one in-memory CA bundle: the system bundle followed by the
// extra certificates. Keeping it in the transfer's TLS settings (rather than patching
// each TLS context) makes libcurl keep such connections apart from the others in its
// pool, so a connection trusted only through the extra roots is never reused by a
// client that does not trust them.
class TrustBundle {
 public:
  // Parses a PEM bundle (every CERTIFICATE block, in file order). The error is the
  // parser's description; a text without any certificate is an error too.
  static Result<std::shared_ptr<const TrustBundle>, std::string> from_pem(std::string_view pem);
  std::size_t size() const noexcept { return count_; }
  const std::string& blob() const noexcept { return blob_; }  // system + extra roots, PEM

 private:
  TrustBundle() = default;
  std::size_t count_ = 0;
  std::string blob_;
};

// Outcome of reading CORVANE_EXTRA_CA_FILE: the bundle when it was set and valid,
// and the warning to log (one at most) when it was set but unusable. The warning
// names the path and the system or parser error, nothing else.
struct ExtraTrust {
  std::shared_ptr<const TrustBundle> bundle;
  std::optional<std::string> warning;
};
ExtraTrust load_extra_trust_from_env();

struct HttpClientOptions {
  std::shared_ptr<const TrustBundle> extra_trust;  // may be null
};

class BodyStream;

class HttpClient {
 public:
  HttpClient();
  explicit HttpClient(HttpClientOptions options);

  // One exchange, the whole body read into memory. Transport failures (connect,
  // timeout, body too large, connection dropped mid-body) are values; cancellation
  // throws operation_aborted.
  asio::awaitable<Result<HttpResponse, TransportFailure>> send(HttpRequest request) const;

  // Starts an exchange and completes when the final response head has arrived (any
  // status: the caller decides what a non-2xx means and may read its body).
  asio::awaitable<Result<BodyStream, TransportFailure>> open(HttpRequest request) const;

 private:
  std::shared_ptr<const HttpClientOptions> options_;
};

// Waits (a bounded while) until the engine thread has finished the step it was in
// when called. A runtime that is about to be destroyed calls it first: right after a
// completion was posted to it, the engine may still hold a copy of that runtime's
// executor, and dropping it after the runtime is gone would touch freed memory.
void engine_barrier();

namespace detail {
struct Transfer;
}

class BodyStream {
 public:
  BodyStream() = default;
  BodyStream(BodyStream&&) noexcept;
  BodyStream& operator=(BodyStream&&) noexcept;
  ~BodyStream();  // abandons an unfinished transfer

  const ResponseHead& head() const noexcept { return head_; }

  // The next piece of the body: a non-empty string, an empty one at the end of the
  // body (and for every later call), or the failure that ended the transfer early
  // (reported once; later calls return the end). Whatever arrived since the last
  // call is handed over at once, so a fast producer yields few, larger pieces.
  asio::awaitable<Result<std::string, TransportFailure>> next();

  // Reads the rest of the body; more than `limit` bytes is a failure (phase Other).
  asio::awaitable<Result<std::string, TransportFailure>> read_all(std::size_t limit);

  // Stops the transfer now (also done by the destructor).
  void close() noexcept;

 private:
  friend class HttpClient;
  BodyStream(std::shared_ptr<detail::Transfer> t, ResponseHead head);
  std::shared_ptr<detail::Transfer> t_;
  ResponseHead head_;
};

}  // namespace corvane::transport
