/*
 * Sends requests to an OpenAI-style chat, embeddings and model-list API over HTTP. with_config()
 * builds a shared immutable state once: the parsed configuration, an HTTP client, the headers (or
 * the error that refused them), the clamped timeout and the three endpoint URLs. Each public call
 * hands that state to a coroutine. The coroutine first returns any stored header error, then
 * serializes the request with the default metadata, sends it and maps transport failures, non-2xx
 * statuses and undecodable bodies to BraskError. The retrying variant repeats the chat call with
 * delays chosen by the retry policy.
 */
#include "corvane/client/client.hpp"

#include <climits>
#include <utility>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace corvane::client {

namespace {

// Folds ASCII letters only. Header names are compared this way because HTTP field names are
// case-insensitive.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Bytes 0-8, 10-31 and 127 end a header line or are refused by HTTP; a tab is fine.
bool valid_header_value(std::string_view v) {
  for (char ch : v) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 32 && c != '\t') || c == 127) return false;
  }
  return true;
}

// A token: one or more of the characters HTTP allows in a field name.
bool valid_header_name(std::string_view n) {
  if (n.empty()) return false;
  for (char ch : n) {
    const auto c = static_cast<unsigned char>(ch);
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t i = 0, n = s.size();
  while (i < n) {
    const unsigned char c = p[i];
    // Sequence length comes from the lead byte. Bytes C0, C1 and F5 to FF are never valid leads,
    // and continuation bytes cannot start a sequence, so all of these get length 0.
    std::size_t len = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    bool ok = len > 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) ok = (p[i + k] & 0xC0) == 0x80;
    // Rejects overlong three-byte forms (E0 followed by a byte below A0) and encoded surrogates
    // (ED followed by a byte above 9F).
    if (ok && len == 3) ok = !(c == 0xE0 && p[i + 1] < 0xA0) && !(c == 0xED && p[i + 1] > 0x9F);
    // Rejects overlong four-byte forms and code points above the Unicode maximum (F4 followed by a
    // byte above 8F).
    if (ok && len == 4) ok = !(c == 0xF0 && p[i + 1] < 0x90) && !(c == 0xF4 && p[i + 1] > 0x8F);
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      // Each bad byte is replaced on its own and the scan resumes at the next byte. For example,
      // C3 followed by '(' becomes the replacement marker and then '('.
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

namespace {

constexpr const char* kInvalidValue = "failed to parse header value";
constexpr const char* kInvalidName = "invalid HTTP header name";

// A later header whose name differs only in case replaces the earlier one where it stands, taking
// the new spelling. This is how a default Authorization header overrides the bearer token.
void put(transport::Headers& h, std::string name, std::string value) {
  for (auto& [k, v] : h) {
    if (iequals(k, name)) {
      k = std::move(name);
      v = std::move(value);
      return;
    }
  }
  h.emplace_back(std::move(name), std::move(value));
}

}  // namespace

// The whole set is refused on the first bad name or value, so a request never goes out with only
// some of its headers.
Result<transport::Headers, BraskError> build_headers(const config::BraskConfig& cfg) {
  if (!cfg.api_key) return BraskError::config("API key not configured");
  std::string bearer = "Bearer " + *cfg.api_key;
  if (!valid_header_value(bearer)) return BraskError::config(std::string("Invalid API key: ") + kInvalidValue);
  transport::Headers h;
  h.reserve(2 + cfg.default_headers.size());
  h.emplace_back("authorization", std::move(bearer));
  h.emplace_back("content-type", "application/json");
  for (const auto& [name, value] : cfg.default_headers) {
    if (!valid_header_name(name)) {
      return BraskError::config("Invalid default header name '" + name + "': " + kInvalidName);
    }
    if (!valid_header_value(value)) {
      return BraskError::config("Invalid default header value for '" + name + "': " + kInvalidValue);
    }
    // Repeated default names keep the last value.
    put(h, name, value);
  }
  return h;
}

void merge_default_metadata(json::Value& body, const config::BraskConfig& cfg) {
  // Does nothing when there are no defaults or the body is not a JSON object.
  if (cfg.default_metadata.empty() || !body.is_object()) return;
  json::Value& md = body["metadata"];
  if (md.is_null()) md = json::Value::object();
  // A metadata value that exists but is not an object is left untouched.
  if (!md.is_object()) return;
  for (const auto& [k, v] : cfg.default_metadata) {
    // Keys already in the request win over the configured defaults.
    if (!md.contains(k)) md[k] = v;
  }
}

struct AsyncClient::State {
  config::BraskConfig cfg;
  transport::HttpClient http;
  // Headers depend on the configuration alone: built (or refused) once.
  Result<transport::Headers, BraskError> headers;
  std::chrono::milliseconds timeout;
  std::string chat_url, embeddings_url, models_url;
};

namespace {

using StatePtr = std::shared_ptr<const AsyncClient::State>;

// For example, 30 seconds becomes 30000 ms.
std::chrono::milliseconds timeout_of(std::chrono::seconds s) {
  // A zero timeout is an immediate one (libcurl reads 0 as "none").
  if (s.count() <= 0) return std::chrono::milliseconds(1);
  // Clamps before multiplying, so the millisecond count fits in a long as libcurl expects.
  if (s.count() > LONG_MAX / 1000) return std::chrono::milliseconds(LONG_MAX);
  return std::chrono::duration_cast<std::chrono::milliseconds>(s);
}

// Largest success body read into memory (a decoding failure beyond it).
constexpr std::size_t kMaxBody = std::size_t{64} << 20;

transport::HttpRequest make_request(const AsyncClient::State& s, const char* method, const std::string& url,
                                    std::string body) {
  transport::HttpRequest r;
  r.method = method;
  r.url = url;
  // Assumes the headers were built. Every caller has already returned the stored header error.
  r.headers = s.headers.value();
  r.body = std::move(body);
  r.timeout = s.timeout;
  r.max_body = kMaxBody;
  return r;
}

// POST or GET, whole body; non-2xx classified, 2xx decoded by `parse`.
template <class T, class Parse>
asio::awaitable<Result<T, BraskError>> exchange(StatePtr s, const char* method, const std::string& url,
                                                std::string body, Parse parse) {
  // Awaitables are named before co_await throughout: GCC 12 frees temporaries of a
  // co_await expression twice.
  auto op = s->http.send(make_request(*s, method, url, std::move(body)));
  auto r = co_await std::move(op);
  // A failure before any response arrives is classified from the transport failure alone.
  if (!r) co_return from_transport_failure(r.error());
  const transport::HttpResponse& resp = r.value();
  if (resp.head.status < 200 || resp.head.status >= 300) {
    // An error status is classified by the gateway with the response body as it came.
    co_return from_gateway_response(resp.head.status, std::string_view(resp.body));
  }
  auto decoded = parse(std::string_view(resp.body));
  if (!decoded) {
    // A success body that is not the expected record counts as a failure of the
    // exchange, like any other body the HTTP layer could not deliver.
    co_return from_transport_failure(
        {TransportFailure::Phase::Other, "error decoding response body: " + lossy_utf8(decoded.error().message)});
  }
  co_return std::move(decoded).value();
}

asio::awaitable<Result<types::ChatCompletion, BraskError>> do_chat(StatePtr s, types::ChatCompletionRequest req) {
  // A bad key or header is reported on every call with no network traffic.
  if (!s->headers) co_return s->headers.error();
  auto body = types::write_request(req, s->cfg.default_metadata);
  if (!body) co_return from_json_failure(body.error());
  auto op = exchange<types::ChatCompletion>(s, "POST", s->chat_url, std::move(body).value(),
                                           types::parse_chat_completion);
  co_return co_await std::move(op);
}

asio::awaitable<Result<types::EmbeddingResponse, BraskError>> do_embed(StatePtr s, types::EmbeddingRequest req) {
  if (!s->headers) co_return s->headers.error();
  auto body = types::write_request(req, s->cfg.default_metadata);
  if (!body) co_return from_json_failure(body.error());
  auto op = exchange<types::EmbeddingResponse>(s, "POST", s->embeddings_url, std::move(body).value(),
                                              types::parse_embedding_response);
  co_return co_await std::move(op);
}

asio::awaitable<Result<types::ModelList, BraskError>> do_models(StatePtr s) {
  if (!s->headers) co_return s->headers.error();
  auto op = exchange<types::ModelList>(s, "GET", s->models_url, std::string(), types::parse_model_list);
  co_return co_await std::move(op);
}

asio::awaitable<Result<streaming::ChunkStream, BraskError>> do_stream(StatePtr s, types::ChatCompletionRequest req) {
  if (!s->headers) co_return s->headers.error();
  // Streaming is forced on whatever the caller set.
  req.stream = true;
  auto body = types::write_request(req, s->cfg.default_metadata);
  if (!body) co_return from_json_failure(body.error());
  auto op = s->http.open(make_request(*s, "POST", s->chat_url, std::move(body).value()));
  auto r = co_await std::move(op);
  if (!r) co_return from_transport_failure(r.error());
  transport::BodyStream stream = std::move(r).value();
  const std::uint16_t status = stream.head().status;
  if (status < 200 || status >= 300) {
    auto rd = stream.read_all(kMaxBody);
    auto all = co_await std::move(rd);
    // If the error body itself cannot be read, the status is classified without a body.
    if (!all) co_return from_gateway_response(status, std::nullopt);
    co_return from_gateway_response(status, std::string_view(all.value()));
  }
  co_return streaming::ChunkStream(std::move(stream));
}

// GCC 12 with sanitizers inlines this frame's allocation (asio's aligned frame
// allocator) into its caller below and then misreads asio's matching operator delete
// as a mismatch; the pragma covers both.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<Result<types::ChatCompletion, BraskError>> do_retry(StatePtr s, types::ChatCompletionRequest req,
                                                                    retry::RetryConfig cfg) {
  std::optional<BraskError> last;
  // `attempt` counts from 0 and is given to the policy, which decides both whether to retry and
  // how long to wait.
  for (std::uint32_t attempt = 0;; ++attempt) {
    auto op = do_chat(s, req);
    auto r = co_await std::move(op);
    if (r) co_return r;
    // No delay means the error is final and is returned unchanged.
    auto wait = retry::next_delay(cfg, attempt, r.error());
    if (!wait) co_return std::move(r).error();
    last = std::move(r).error();
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(retry::timer_duration(*wait));
    auto wait_op = timer.async_wait(asio::use_awaitable);
    co_await std::move(wait_op);
    // Stops before the counter would wrap, returning the last error.
    if (attempt == UINT32_MAX) break;
  }
  // `last` always holds an error when the loop exits by the break.
  if (last) co_return std::move(*last);
  co_return retry::no_error_captured();
}

}  // namespace

// Trust settings from the environment are read on every call. Any warning is passed back only when
// the caller gives a place for it.
AsyncClient AsyncClient::with_config(config::BraskConfig cfg, std::optional<std::string>* warning) {
  transport::ExtraTrust trust = transport::load_extra_trust_from_env();
  if (warning) *warning = std::move(trust.warning);
  transport::HttpClientOptions opts;
  opts.extra_trust = std::move(trust.bundle);
  auto st = std::make_shared<State>(State{
      std::move(cfg), transport::HttpClient(std::move(opts)), BraskError::other(""), std::chrono::milliseconds(0),
      {}, {}, {}});
  // Headers and timeout are derived from the stored configuration after the state is built, so
  // they match what config() later returns.
  st->headers = build_headers(st->cfg);
  st->timeout = timeout_of(st->cfg.timeout);
  // The paths are appended to base_url as given, so a base URL ending in a slash produces a double
  // slash.
  st->chat_url = st->cfg.base_url + "/chat/completions";
  st->embeddings_url = st->cfg.base_url + "/embeddings";
  st->models_url = st->cfg.base_url + "/models";
  AsyncClient c;
  c.s_ = std::move(st);
  return c;
}

const config::BraskConfig& AsyncClient::config() const noexcept { return s_->cfg; }

asio::awaitable<Result<types::ChatCompletion, BraskError>> AsyncClient::chat_completions(
    types::ChatCompletionRequest request) const {
  return do_chat(s_, std::move(request));
}
asio::awaitable<Result<streaming::ChunkStream, BraskError>> AsyncClient::chat_completions_stream(
    types::ChatCompletionRequest request) const {
  return do_stream(s_, std::move(request));
}
asio::awaitable<Result<types::EmbeddingResponse, BraskError>> AsyncClient::embeddings(
    types::EmbeddingRequest request) const {
  return do_embed(s_, std::move(request));
}
asio::awaitable<Result<types::ModelList, BraskError>> AsyncClient::list_models() const { return do_models(s_); }
asio::awaitable<Result<types::ChatCompletion, BraskError>> AsyncClient::chat_completions_with_retry(
    types::ChatCompletionRequest request, retry::RetryConfig retry) const {
  return do_retry(s_, std::move(request), retry);
}
#pragma GCC diagnostic pop

}  // namespace corvane::client
