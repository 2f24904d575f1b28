// The engine thread and the libcurl plumbing behind HttpClient.
//
// Ownership: every transfer is a shared Transfer record. The engine thread alone
// touches its libcurl handles and its engine-side fields; coroutines hand it commands
// through the engine's queue and are resumed by a post to their own executor, after
// the engine wrote what they are to read. A waiting coroutine therefore never shares
// a field with the engine while the engine may still write it.
#include "corvane/transport/http.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace corvane::transport {

namespace {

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

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::string_view> ResponseHead::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return std::string_view(v);
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------
// Trust

namespace {

std::string openssl_error_text() {
  unsigned long code = ERR_get_error();
  std::string out;
  if (code == 0) return "no certificate found";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  out = buf;
  ERR_clear_error();
  return out;
}

// The system bundle libcurl would use by default.
std::string system_bundle_path() {
  std::string path;
  if (CURL* e = curl_easy_init()) {
    char* p = nullptr;
    if (curl_easy_getinfo(e, CURLINFO_CAINFO, &p) == CURLE_OK && p) path = p;
    curl_easy_cleanup(e);
  }
  return path;
}

bool read_file(const std::string& path, std::string& out, std::string& err) {
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    err = std::generic_category().message(errno ? errno : ENOENT);
    return false;
  }
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  const bool bad = std::ferror(f) != 0;
  const int e = errno;
  std::fclose(f);
  if (bad) {
    err = std::generic_category().message(e ? e : EIO);
    return false;
  }
  return true;
}

}  // namespace

Result<std::shared_ptr<const TrustBundle>, std::string> TrustBundle::from_pem(std::string_view pem) {
  ERR_clear_error();
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return make_err(openssl_error_text());
  std::size_t count = 0;
  std::string error;
  for (;;) {
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    if (!cert) {
      unsigned long code = ERR_peek_last_error();
      // Running out of PEM blocks is the normal end; anything else is a broken block.
      if (ERR_GET_LIB(code) == ERR_LIB_PEM && ERR_GET_REASON(code) == PEM_R_NO_START_LINE) {
        ERR_clear_error();
      } else {
        error = openssl_error_text();
      }
      break;
    }
    X509_free(cert);
    ++count;
  }
  BIO_free(bio);
  if (!error.empty()) return make_err(std::move(error));
  if (count == 0) return make_err(std::string("no certificate found"));

  auto b = std::shared_ptr<TrustBundle>(new TrustBundle());
  b->count_ = count;
  std::string sys_err;
  const std::string sys = system_bundle_path();
  if (!sys.empty()) read_file(sys, b->blob_, sys_err);  // no system bundle: extra roots only
  if (!b->blob_.empty() && b->blob_.back() != '\n') b->blob_.push_back('\n');
  b->blob_.append(pem);
  return std::shared_ptr<const TrustBundle>(std::move(b));
}

ExtraTrust load_extra_trust_from_env() {
  ExtraTrust out;
  const char* v = std::getenv("CORVANE_EXTRA_CA_FILE");
  if (!v) return out;
  const std::string path(v);
  std::string pem, err;
  if (!read_file(path, pem, err)) {
    out.warning = "CORVANE_EXTRA_CA_FILE=" + path + " could not be read: " + err;
    return out;
  }
  auto b = TrustBundle::from_pem(pem);
  if (!b) {
    out.warning = "CORVANE_EXTRA_CA_FILE=" + path + " could not be parsed as a PEM bundle: " + b.error();
    return out;
  }
  out.bundle = std::move(b).value();
  return out;
}

// ---------------------------------------------------------------------------------
// Transfers and the engine

namespace detail {

using Wake = std::function<void(std::error_code)>;

struct Transfer {
  HttpRequest req;
  std::shared_ptr<const HttpClientOptions> opts;
  bool streaming = false;

  // Engine thread only.
  CURL* easy = nullptr;
  curl_slist* slist = nullptr;
  bool active = false;  // in the multi handle
  bool finished = false;
  bool paused = false;
  bool head_done = false;
  bool saw_location = false;
  bool too_large = false;
  bool failure_reported = false;
  std::string buffer;  // send(): the body; streams: bytes the consumer has not taken
  Wake on_head, on_done, on_read;

  // Written by the engine before it wakes the waiting coroutine; read by that
  // coroutine after it resumed.
  ResponseHead head;
  std::optional<TransportFailure> failure;
  std::string delivered;
  char errbuf[CURL_ERROR_SIZE] = {0};
};

}  // namespace detail

namespace {

using detail::Transfer;
using detail::Wake;

TransportFailure classify(CURLcode code, const char* errbuf, const Transfer& t) {
  TransportFailure f;
  std::string text = (errbuf && *errbuf) ? std::string(errbuf) : std::string(curl_easy_strerror(code));
  if (t.too_large) {
    f.phase = TransportFailure::Phase::Other;
    f.description = "response body larger than " + std::to_string(t.req.max_body) + " bytes";
    return f;
  }
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      f.phase = TransportFailure::Phase::Timeout;
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      f.phase = TransportFailure::Phase::Connect;
      break;
    default:
      f.phase = TransportFailure::Phase::Other;
  }
  f.description = std::move(text);
  return f;
}

class Engine {
 public:
  static Engine& get();

  void post(std::function<void()> cmd) {
    {
      std::lock_guard<std::mutex> l(m_);
      queue_.push_back(std::move(cmd));
    }
    curl_multi_wakeup(multi_);
  }

  // Engine thread: commands.
  void start(const std::shared_ptr<Transfer>& t);
  void read(const std::shared_ptr<Transfer>& t);
  void cancel(const std::shared_ptr<Transfer>& t);
  void cancel_read(const std::shared_ptr<Transfer>& t);

 private:
  Engine();
  void run();
  void finish(Transfer* t, CURLcode code);
  void release(Transfer& t);
  static std::size_t on_write(char* p, std::size_t size, std::size_t n, void* ud);
  static std::size_t on_header(char* p, std::size_t size, std::size_t n, void* ud);

  CURLM* multi_ = nullptr;
  std::mutex m_;
  std::vector<std::function<void()>> queue_;
  std::unordered_map<Transfer*, std::shared_ptr<Transfer>> live_;
  std::vector<CURL*> spare_;
};

std::mutex g_engine_mu;
Engine* g_engine = nullptr;

void engine_atfork_prepare() { g_engine_mu.lock(); }
void engine_atfork_parent() { g_engine_mu.unlock(); }
void engine_atfork_child() {
  // The engine thread did not come along; the child builds its own engine on first
  // use. The parent's engine (and its sockets) are leaked, never touched again.
  g_engine = nullptr;
  g_engine_mu.unlock();
}

Engine& Engine::get() {
  std::lock_guard<std::mutex> l(g_engine_mu);
  if (!g_engine) {
    static bool once = [] {
      curl_global_init(CURL_GLOBAL_DEFAULT);
      pthread_atfork(engine_atfork_prepare, engine_atfork_parent, engine_atfork_child);
      return true;
    }();
    (void)once;
    // Leaked on purpose, like the shared runtime: stopping a thread during
    // interpreter finalisation is where crashes come from.
    g_engine = new Engine();
  }
  return *g_engine;
}

Engine::Engine() {
  multi_ = curl_multi_init();
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 256L);
  std::thread th([this] {
    // Signals belong to the interpreter's main thread.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    run();
  });
  pthread_setname_np(th.native_handle(), "corvane-http");
  th.detach();
}

void Engine::run() {
  std::vector<std::function<void()>> batch;
  for (;;) {
    {
      std::lock_guard<std::mutex> l(m_);
      batch.swap(queue_);
    }
    for (auto& cmd : batch) cmd();
    batch.clear();
    int running = 0;
    curl_multi_perform(multi_, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Transfer* t = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
      finish(t, msg->data.result);
    }
    bool more;
    {
      std::lock_guard<std::mutex> l(m_);
      more = !queue_.empty();
    }
    if (!more) curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
  }
}

void Engine::start(const std::shared_ptr<Transfer>& tp) {
  Transfer& t = *tp;
  if (t.finished) return;  // cancelled before it started
  CURL* e;
  if (!spare_.empty()) {
    e = spare_.back();
    spare_.pop_back();
  } else {
    e = curl_easy_init();
  }
  if (!e) {
    t.finished = true;
    t.failure = TransportFailure{TransportFailure::Phase::Other, "could not create a transfer"};
    if (auto w = std::move(t.on_head)) w({});
    if (auto w = std::move(t.on_done)) w({});
    return;
  }
  t.easy = e;
  const HttpRequest& r = t.req;
  curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
  curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Engine::on_write);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Engine::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(r.timeout.count()));
  curl_easy_setopt(e, CURLOPT_TCP_NODELAY, 1L);
  if (t.opts && t.opts->extra_trust) {
    curl_blob blob{const_cast<char*>(t.opts->extra_trust->blob().data()), t.opts->extra_trust->blob().size(),
                   CURL_BLOB_NOCOPY};
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
  }
  for (const auto& [k, v] : r.headers) {
    // A line break in a header would let a caller smuggle in headers of its own;
    // callers validate, this is the engine's own guard.
    bool bad = k.empty();
    for (char c : k) bad = bad || c == '\r' || c == '\n' || c == ':' || c == 0;
    for (char c : v) bad = bad || c == '\r' || c == '\n' || c == 0;
    if (bad) {
      release(t);
      t.finished = true;
      t.failure = TransportFailure{TransportFailure::Phase::Other, "invalid header '" + k + "'"};
      if (auto w = std::move(t.on_head)) w({});
      if (auto w = std::move(t.on_done)) w({});
      return;
    }
    // "Name;" is libcurl's spelling of a header with an empty value ("Name:" would
    // remove the header instead).
    std::string line = k;
    line += v.empty() ? ";" : ": ";
    line += v;
    t.slist = curl_slist_append(t.slist, line.c_str());
  }
  // No "Expect: 100-continue" round trip before large bodies.
  t.slist = curl_slist_append(t.slist, "Expect:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.slist);
  if (r.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (r.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data());
    if (r.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }
  if (curl_multi_add_handle(multi_, e) != CURLM_OK) {
    release(t);
    t.finished = true;
    t.failure = TransportFailure{TransportFailure::Phase::Other, "could not start the transfer"};
    if (auto w = std::move(t.on_head)) w({});
    if (auto w = std::move(t.on_done)) w({});
    return;
  }
  t.active = true;
  live_.emplace(&t, tp);
}

void Engine::release(Transfer& t) {
  if (t.easy) {
    if (t.active) curl_multi_remove_handle(multi_, t.easy);
    curl_easy_reset(t.easy);
    if (spare_.size() < 64) {
      spare_.push_back(t.easy);
    } else {
      curl_easy_cleanup(t.easy);
    }
    t.easy = nullptr;
  }
  t.active = false;
  if (t.slist) {
    curl_slist_free_all(t.slist);
    t.slist = nullptr;
  }
}

void Engine::finish(Transfer* tp, CURLcode code) {
  auto it = live_.find(tp);
  if (it == live_.end()) return;
  std::shared_ptr<Transfer> keep = std::move(it->second);
  live_.erase(it);
  Transfer& t = *keep;
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  if (code != CURLE_OK) t.failure = classify(code, t.errbuf, t);
  release(t);
  t.finished = true;
  if (!t.head_done && !t.failure) {
    t.head_done = true;
    t.head.status = static_cast<std::uint16_t>(status);
  }
  if (auto w = std::move(t.on_head)) {
    w({});
  }
  if (auto w = std::move(t.on_done)) {
    t.delivered = std::move(t.buffer);
    w({});
  }
  if (t.on_read) read(keep);
}

void Engine::read(const std::shared_ptr<Transfer>& tp) {
  Transfer& t = *tp;
  Wake w = std::move(t.on_read);
  t.on_read = nullptr;
  if (!w) return;
  if (!t.buffer.empty()) {
    t.delivered = std::move(t.buffer);
    t.buffer.clear();
    if (t.paused && t.easy) {
      t.paused = false;
      // May call on_write at once with the data it held back; with no reader set it
      // lands in the (now empty) buffer.
      curl_easy_pause(t.easy, CURLPAUSE_CONT);
    }
    w({});
    return;
  }
  if (t.finished) {
    t.delivered.clear();
    if (t.failure && !t.failure_reported) {
      t.failure_reported = true;
    } else {
      t.failure.reset();
    }
    w({});
    return;
  }
  t.on_read = std::move(w);
}

void Engine::cancel(const std::shared_ptr<Transfer>& tp) {
  Transfer& t = *tp;
  if (!t.finished) {
    live_.erase(&t);
    release(t);
    t.finished = true;
  }
  const auto aborted = make_error_code(asio::error::operation_aborted);
  if (auto w = std::move(t.on_head)) w(aborted);
  if (auto w = std::move(t.on_done)) w(aborted);
  if (auto w = std::move(t.on_read)) w(aborted);
  t.on_head = t.on_done = t.on_read = nullptr;
}

void Engine::cancel_read(const std::shared_ptr<Transfer>& tp) {
  if (auto w = std::move(tp->on_read)) {
    tp->on_read = nullptr;
    w(make_error_code(asio::error::operation_aborted));
  }
}

std::size_t Engine::on_write(char* p, std::size_t size, std::size_t n, void* ud) {
  auto& t = *static_cast<Transfer*>(ud);
  const std::size_t len = size * n;
  if (!t.streaming) {
    if (t.buffer.size() + len > t.req.max_body) {
      t.too_large = true;
      return 0;  // aborts the transfer with a write error
    }
    t.buffer.append(p, len);
    return len;
  }
  if (!t.head_done) {
    // A body before the blank line cannot happen over HTTP/1.1, but should the head
    // have slipped past the header callback, the first byte settles it.
    t.head_done = true;
    if (auto w = std::move(t.on_head)) {
      t.on_head = nullptr;
      w({});
    }
  }
  if (t.on_read && t.buffer.empty()) {
    t.delivered.assign(p, len);
    Wake w = std::move(t.on_read);
    t.on_read = nullptr;
    w({});
    return len;
  }
  if (t.buffer.empty() || t.buffer.size() + len <= t.req.stream_buffer) {
    t.buffer.append(p, len);
    return len;
  }
  t.paused = true;
  return CURL_WRITEFUNC_PAUSE;
}

std::size_t Engine::on_header(char* p, std::size_t size, std::size_t n, void* ud) {
  auto& t = *static_cast<Transfer*>(ud);
  const std::size_t len = size * n;
  if (t.streaming && t.head_done) return len;  // trailers: the head was handed over already
  std::string_view line(p, len);
  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
    // A new response (the first, a 1xx, or one after a redirect).
    t.head.headers.clear();
    t.saw_location = false;
    return len;
  }
  std::string_view body = trim(line);
  if (body.empty()) {
    if (t.head_done) return len;
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status / 100 == 1) return len;
    if (status / 100 == 3 && t.saw_location) return len;  // followed by libcurl
    t.head.status = static_cast<std::uint16_t>(status);
    if (t.streaming) {
      t.head_done = true;
      if (auto w = std::move(t.on_head)) {
        t.on_head = nullptr;
        w({});
      }
    }
    return len;
  }
  const auto colon = body.find(':');
  if (colon == std::string_view::npos) return len;
  std::string_view name = trim(body.substr(0, colon));
  std::string_view value = trim(body.substr(colon + 1));
  if (iequals(name, "location")) t.saw_location = true;
  t.head.headers.emplace_back(std::string(name), std::string(value));
  return len;
}

// Awaits one engine step: `start` runs on the engine thread with the Wake that
// resumes the coroutine; a cancellation of the awaiting coroutine runs `on_cancel`
// on the engine thread, which must then call the Wake with operation_aborted.
template <class Start, class OnCancel>
auto engine_step(Start start, OnCancel on_cancel) {
  return asio::async_initiate<const asio::use_awaitable_t<>, void(std::error_code)>(
      [start = std::move(start), on_cancel = std::move(on_cancel)](auto handler) mutable {
        using H = decltype(handler);
        auto ex = asio::get_associated_executor(handler);
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto hp = std::make_shared<H>(std::move(handler));
        if (slot.is_connected()) {
          slot.assign([on_cancel](asio::cancellation_type) mutable { Engine::get().post(on_cancel); });
        }
        Wake wake = [hp, ex, slot](std::error_code ec) mutable {
          asio::post(ex, [hp, slot, ec]() mutable {
            if (slot.is_connected()) slot.clear();
            (*hp)(ec);
          });
        };
        Engine::get().post([start = std::move(start), wake = std::move(wake)]() mutable { start(std::move(wake)); });
      },
      asio::use_awaitable);
}

}  // namespace

// ---------------------------------------------------------------------------------
// HttpClient and BodyStream

void engine_barrier() {
  {
    std::lock_guard<std::mutex> l(g_engine_mu);
    if (!g_engine) return;  // never started (or not in this process)
  }
  struct Flag {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  };
  auto f = std::make_shared<Flag>();
  Engine::get().post([f] {
    std::lock_guard<std::mutex> l(f->m);
    f->done = true;
    f->cv.notify_all();
  });
  std::unique_lock<std::mutex> l(f->m);
  f->cv.wait_for(l, std::chrono::seconds(5), [&] { return f->done; });
}

HttpClient::HttpClient() : options_(std::make_shared<HttpClientOptions>()) {}
HttpClient::HttpClient(HttpClientOptions options)
    : options_(std::make_shared<const HttpClientOptions>(std::move(options))) {}

asio::awaitable<Result<HttpResponse, TransportFailure>> HttpClient::send(HttpRequest request) const {
  auto t = std::make_shared<Transfer>();
  t->req = std::move(request);
  t->opts = options_;
  // The step is built as a named object before it is awaited: GCC 12 mishandles
  // temporaries with destructors inside a co_await expression (freed twice).
  auto step = engine_step(
      [t](Wake w) {
        t->on_done = std::move(w);
        Engine::get().start(t);
      },
      [t] { Engine::get().cancel(t); });
  co_await std::move(step);
  if (t->failure) co_return std::move(*t->failure);
  HttpResponse r;
  r.head = std::move(t->head);
  r.body = std::move(t->delivered);
  co_return r;
}

asio::awaitable<Result<BodyStream, TransportFailure>> HttpClient::open(HttpRequest request) const {
  auto t = std::make_shared<Transfer>();
  t->req = std::move(request);
  t->opts = options_;
  t->streaming = true;
  auto step = engine_step(
      [t](Wake w) {
        t->on_head = std::move(w);
        Engine::get().start(t);
      },
      [t] { Engine::get().cancel(t); });
  co_await std::move(step);
  // head_done is settled before the wake-up and never changes afterwards; only when
  // it is false has the transfer ended, so that `failure` is no longer written.
  if (!t->head_done && t->failure) co_return std::move(*t->failure);
  // The head is complete once woken; later engine writes touch other fields only.
  ResponseHead head = t->head;
  co_return BodyStream(std::move(t), std::move(head));
}

BodyStream::BodyStream(std::shared_ptr<detail::Transfer> t, ResponseHead head) : t_(std::move(t)), head_(std::move(head)) {}
BodyStream::BodyStream(BodyStream&&) noexcept = default;
BodyStream& BodyStream::operator=(BodyStream&& o) noexcept {
  if (this != &o) {
    close();
    t_ = std::move(o.t_);
    head_ = std::move(o.head_);
  }
  return *this;
}
BodyStream::~BodyStream() { close(); }

void BodyStream::close() noexcept {
  if (!t_) return;
  try {
    Engine::get().post([t = std::move(t_)] { Engine::get().cancel(t); });
  } catch (...) {
  }
  t_.reset();
}

asio::awaitable<Result<std::string, TransportFailure>> BodyStream::next() {
  if (!t_) co_return std::string();
  auto t = t_;
  auto step = engine_step(
      [t](Wake w) {
        t->on_read = std::move(w);
        Engine::get().read(t);
      },
      [t] { Engine::get().cancel_read(t); });
  co_await std::move(step);
  if (t->delivered.empty() && t->failure) {
    TransportFailure f = std::move(*t->failure);
    t->failure.reset();
    co_return f;
  }
  co_return std::move(t->delivered);
}

asio::awaitable<Result<std::string, TransportFailure>> BodyStream::read_all(std::size_t limit) {
  std::string out;
  for (;;) {
    auto step = next();
    auto r = co_await std::move(step);
    if (!r) co_return std::move(r).error();
    if (r.value().empty()) co_return out;
    if (out.size() + r.value().size() > limit) {
      close();
      co_return TransportFailure{TransportFailure::Phase::Other,
                                 "response body larger than " + std::to_string(limit) + " bytes"};
    }
    out += r.value();
  }
}

}  // namespace corvane::transport
