// The stdio transport: the server is a child process started with posix_spawnp.
//
// Every pipe is created close-on-exec, so only this child gets its ends (dup2 onto
// 0/1/2 clears the flag for it) and no other child process of the program inherits
// them, which would keep the server's stdin open after we close ours.
//
// Three tasks per connection run on the runtime: the writer (lines from a bounded
// queue of 32 to the child's stdin), the reader (lines from its stdout to the pending
// table) and a drain for its stderr, so a chatty server can never stall on a full
// pipe. None of them holds the server object.
//
// Children are never left behind: disconnect, a new connect and the destruction of
// the server kill and reap the child, and the children still running when the process
// exits are killed by an exit handler.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <asio/redirect_error.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/execution/context.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "corvane/mcp/server.hpp"
#include "pending.hpp"

extern char** environ;

namespace corvane::mcp {

namespace {

using Channel = asio::experimental::concurrent_channel<void(asio::error_code, std::string)>;
constexpr std::size_t kQueueCapacity = 32;
constexpr std::size_t kReadBuffer = 8 * 1024;

// Children alive in this process, killed by an exit handler. Entries remember the
// process that started them: a forked copy of this program must not kill its
// parent's servers when it exits.
struct ChildRegistry {
  std::mutex m;
  std::set<std::pair<pid_t, pid_t>> children;  // (owner pid, child pid)
};
ChildRegistry& registry() {
  static ChildRegistry* r = new ChildRegistry();  // leaked: used by the exit handler
  return *r;
}
void kill_children_at_exit() {
  auto& r = registry();
  std::lock_guard<std::mutex> l(r.m);
  const pid_t self = getpid();
  for (const auto& [owner, pid] : r.children) {
    if (owner != self) continue;
    if (kill(pid, SIGKILL) == 0) {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
  r.children.clear();
}
void register_child(pid_t pid) {
  static std::once_flag once;
  std::call_once(once, [] { std::atexit(&kill_children_at_exit); });
  auto& r = registry();
  std::lock_guard<std::mutex> l(r.m);
  r.children.insert({getpid(), pid});
}
void unregister_child(pid_t pid) {
  auto& r = registry();
  std::lock_guard<std::mutex> l(r.m);
  r.children.erase({getpid(), pid});
}

// Kills and reaps at once; for destructors (a killed process is gone within moments).
void kill_and_reap_now(pid_t pid) {
  if (pid <= 0) return;
  if (kill(pid, SIGKILL) == 0) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  unregister_child(pid);
}

// Kills and reaps without blocking a runtime thread.
asio::awaitable<void> kill_and_reap(pid_t pid) {
  if (pid <= 0) co_return;
  if (kill(pid, SIGKILL) == 0) {
    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer timer(ex);
    auto pause = std::chrono::microseconds(200);
    for (;;) {
      const pid_t r = waitpid(pid, nullptr, WNOHANG);
      if (r == pid || (r < 0 && errno != EINTR)) break;
      timer.expires_after(pause);
      asio::error_code ec;
      auto wait = timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      co_await std::move(wait);
      if (pause < std::chrono::milliseconds(20)) pause *= 2;
    }
  }
  unregister_child(pid);
}

struct Child {
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;  // our ends
};

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The environment of the child: ours, with the configured variables added or replaced.
std::vector<std::string> child_environment(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    const auto eq = kv.find('=');
    const std::string key(kv.substr(0, eq));
    if (extra.count(key)) continue;
    out.emplace_back(kv);
  }
  for (const auto& [k, v] : extra) out.push_back(k + "=" + v);
  return out;
}

Result<Child, std::string> spawn_child(const McpServerConfig& cfg) {
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  auto fail = [&](int code) {
    for (int* p : {in, out, err}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
    return make_err(std::string(std::strerror(code)));
  };
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return fail(errno);

  std::vector<std::string> argv_s;
  argv_s.reserve(cfg.args.size() + 1);
  argv_s.push_back(*cfg.command);
  for (const auto& a : cfg.args) argv_s.push_back(a);
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s = child_environment(cfg.env);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 34)
  // Descriptors this process inherited without close-on-exec stay out of the server
  // too, as with subprocess' close_fds: it gets its three streams and nothing else.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
#endif
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Runtime threads block asynchronous signals and the interpreter ignores SIGPIPE;
  // the server starts with an empty mask and default dispositions instead.
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv_s[0].c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(rc);
  register_child(pid);
  // Our end of the child's stdin never blocks a runtime thread (see Outbox).
  fcntl(in[1], F_SETFL, fcntl(in[1], F_GETFL) | O_NONBLOCK);
  close_fd(in[0]);
  close_fd(out[1]);
  close_fd(err[1]);
  return Child{pid, in[1], out[0], err[0]};
}

asio::io_context& io_context_of(const asio::any_io_executor& ex) {
  return static_cast<asio::io_context&>(asio::query(ex, asio::execution::context));
}

// The way lines reach the child. The writer task drains a bounded queue (32 lines)
// into the pipe; a line sent while the queue is empty and the writer idle is written
// at once by the sender instead (a non-blocking write of a few hundred bytes into an
// empty pipe), which spares a thread hop on every request. Whatever such a write
// cannot place goes to the queue first, so lines stay whole and in order.
struct Outbox {
  Outbox(asio::any_io_executor ex, int fd) : ch(std::move(ex), kQueueCapacity), fd(fd) {}
  Channel ch;
  std::mutex m;     // guards the fields below and every direct write
  int fd;           // our end of the child's stdin (non-blocking); owned by the writer
  bool open = true;
  std::size_t queued = 0;  // lines in the queue or in the writer's hands

  void shut() {
    std::lock_guard<std::mutex> l(m);
    open = false;
    ch.close();
  }
};

// Hands one line to the child; false when the outbox is closed (the writer stopped or
// the connection was released).
asio::awaitable<bool> send_line(std::shared_ptr<Outbox> ob, std::string line) {
  {
    std::lock_guard<std::mutex> l(ob->m);
    if (!ob->open) co_return false;
    if (ob->queued == 0) {
      std::size_t off = 0;
      int err = 0;
      while (off < line.size()) {
        const ssize_t n = ::write(ob->fd, line.data() + off, line.size() - off);
        if (n > 0) {
          off += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
          continue;
        } else {
          err = n < 0 ? errno : EIO;
          break;
        }
      }
      if (off == line.size()) co_return true;
      if (err != EAGAIN && err != EWOULDBLOCK) {
        // The child's stdin is gone: stop writing, as the writer would after a failed write.
        ob->open = false;
        ob->ch.close();
        co_return true;
      }
      line.erase(0, off);
      // The queue is empty, so the rest of the line goes first.
      if (ob->ch.try_send(asio::error_code{}, std::move(line))) ++ob->queued;
      co_return true;
    }
    if (ob->ch.try_send(asio::error_code{}, std::string(line))) {
      ++ob->queued;
      co_return true;
    }
    ++ob->queued;  // about to wait for room
  }
  asio::error_code ec;
  auto send = ob->ch.async_send(asio::error_code{}, std::move(line), asio::redirect_error(asio::use_awaitable, ec));
  co_await std::move(send);
  if (ec) {
    std::lock_guard<std::mutex> l(ob->m);
    --ob->queued;
    co_return false;
  }
  co_return true;
}

asio::awaitable<void> writer_task(std::shared_ptr<Outbox> ob, asio::posix::stream_descriptor in) {
  for (;;) {
    asio::error_code ec;
    auto recv = ob->ch.async_receive(asio::redirect_error(asio::use_awaitable, ec));
    std::string line = co_await std::move(recv);
    if (ec) break;
    auto write = asio::async_write(in, asio::buffer(line), asio::redirect_error(asio::use_awaitable, ec));
    co_await std::move(write);
    if (ec) break;
    std::lock_guard<std::mutex> l(ob->m);
    --ob->queued;
  }
  // A writer that stopped on its own (the child closed its stdin) refuses further
  // lines, so requests fail at once instead of waiting for their timeout.
  ob->shut();
  asio::error_code ignored;
  in.close(ignored);
}

void handle_line(detail::PendingTable& table, std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return;
  auto r = parse_response(line);
  if (!r) return;
  detail::deliver(table, std::move(*r));
}

asio::awaitable<void> reader_task(std::shared_ptr<detail::PendingTable> table, asio::posix::stream_descriptor out) {
  std::string buf;
  std::size_t scanned = 0;  // bytes of `buf` known to hold no line feed
  char chunk[kReadBuffer];
  for (;;) {
    asio::error_code ec;
    auto read = out.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
    const std::size_t n = co_await std::move(read);
    if (ec) break;
    buf.append(chunk, n);
    std::size_t start = 0;
    for (;;) {
      const auto nl = buf.find('\n', scanned);
      if (nl == std::string::npos) {
        scanned = buf.size();
        break;
      }
      handle_line(*table, std::string_view(buf).substr(start, nl - start));
      start = nl + 1;
      scanned = start;
    }
    if (start > 0) {
      buf.erase(0, start);
      scanned -= start;
    }
  }
}

asio::awaitable<void> drain_task(asio::posix::stream_descriptor err) {
  char chunk[kReadBuffer];
  for (;;) {
    asio::error_code ec;
    auto read = err.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
    co_await std::move(read);
    if (ec) break;
  }
}

}  // namespace

struct StdioServer::Shared {
  std::shared_ptr<detail::PendingTable> pending = std::make_shared<detail::PendingTable>();
  std::mutex m;  // guards pid and channel (read by child_pid() from other threads)
  pid_t pid = -1;
  pid_t owner = -1;  // the process that started the child
  std::shared_ptr<Outbox> channel;

  std::shared_ptr<Outbox> take_channel() {
    std::lock_guard<std::mutex> l(m);
    return std::exchange(channel, nullptr);
  }
  // The child to kill, or -1. A forked copy of this program forgets the child it
  // inherited a handle to: it is its parent's to kill, not ours.
  pid_t take_pid() {
    std::lock_guard<std::mutex> l(m);
    const pid_t p = std::exchange(pid, -1);
    return owner == getpid() ? p : -1;
  }
};

StdioServer::StdioServer(McpServerConfig config)
    : McpServer(std::move(config)), shared_(std::make_shared<Shared>()) {}

StdioServer::~StdioServer() {
  // Unlike a bare process handle, a dropped server leaves no process behind.
  if (auto ch = shared_->take_channel()) ch->shut();
  kill_and_reap_now(shared_->take_pid());
}

int StdioServer::child_pid() const noexcept {
  std::lock_guard<std::mutex> l(shared_->m);
  return shared_->pid;
}

asio::awaitable<VoidOutcome> StdioServer::connect() {
  if (state() == ServerState::Connected) co_return VoidOutcome{};
  set_state(ServerState::Connecting);
  auto failed = [this](McpError e) {
    set_state(ServerState::Failed);
    return VoidOutcome{{}, std::move(e)};
  };
  if (!config_.command) co_return failed(McpError::connection_failed("No command specified"));

  // A child left from an earlier, failed connect goes first.
  if (auto old = shared_->take_channel()) old->shut();
  {
    auto reap = kill_and_reap(shared_->take_pid());
    co_await std::move(reap);
  }

  auto child = spawn_child(config_);
  if (!child) co_return failed(McpError::connection_failed("Failed to spawn process: " + child.error()));
  Child c = std::move(child).value();

  auto ex = co_await asio::this_coro::executor;
  asio::io_context& ioc = io_context_of(ex);
  asio::posix::stream_descriptor in(ioc, c.in), out(ioc, c.out), err(ioc, c.err);
  auto ch = std::make_shared<Outbox>(ioc.get_executor(), c.in);
  {
    std::lock_guard<std::mutex> l(shared_->m);
    shared_->pid = c.pid;
    shared_->owner = getpid();
    shared_->channel = ch;
  }
  asio::co_spawn(asio::make_strand(ioc), writer_task(ch, std::move(in)), asio::detached);
  asio::co_spawn(asio::make_strand(ioc), reader_task(shared_->pending, std::move(out)), asio::detached);
  asio::co_spawn(asio::make_strand(ioc), drain_task(std::move(err)), asio::detached);

  auto hs = handshake();
  VoidOutcome r = co_await std::move(hs);
  if (!r.ok()) co_return failed(std::move(*r.error));
  set_state(ServerState::Connected);
  co_return VoidOutcome{};
}

asio::awaitable<void> StdioServer::notify_initialized() {
  std::shared_ptr<Outbox> ch;
  {
    std::lock_guard<std::mutex> l(shared_->m);
    ch = shared_->channel;
  }
  if (!ch) co_return;
  auto send = send_line(ch, initialized_notification_text() + "\n");
  if (!co_await std::move(send)) {
    auto c = detail::cancelled();
    if (co_await std::move(c)) throw asio::system_error(asio::error::operation_aborted);
  }
}

asio::awaitable<Outcome<json::Value>> StdioServer::request(std::string method, std::optional<json::Value> params) {
  using Out = Outcome<json::Value>;
  std::shared_ptr<Outbox> ch;
  {
    std::lock_guard<std::mutex> l(shared_->m);
    ch = shared_->channel;
  }
  if (!ch) co_return Out{{}, McpError::disconnected()};
  const std::int64_t id = next_id_.fetch_add(1, std::memory_order_relaxed);
  auto text = request_text(id, method, params);
  if (!text) co_return Out{{}, McpError::json_error(std::move(text).error().message)};
  std::string line = std::move(text).value();
  line.push_back('\n');

  auto ex = co_await asio::this_coro::executor;
  auto slot = std::make_shared<detail::Slot>(ex);
  auto table = shared_->pending;
  table->insert(id, slot);
  auto send = send_line(ch, std::move(line));
  if (!co_await std::move(send)) {
    // Nothing will ever answer this id: do not leave its entry behind.
    table->remove(id);
    auto c = detail::cancelled();
    if (co_await std::move(c)) throw asio::system_error(asio::error::operation_aborted);
    co_return Out{{}, McpError::disconnected()};
  }
  auto wait = detail::wait_for(std::move(slot), std::move(table), id, config_.timeout);
  co_return co_await std::move(wait);
}

asio::awaitable<Outcome<std::vector<McpTool>>> StdioServer::list_tools() {
  auto op = list_tools_via_request();
  co_return co_await std::move(op);
}

asio::awaitable<void> StdioServer::disconnect() {
  set_state(ServerState::ShuttingDown);
  if (auto ch = shared_->take_channel()) ch->shut();
  {
    auto reap = kill_and_reap(shared_->take_pid());
    co_await std::move(reap);
  }
  set_state(ServerState::Disconnected);
  record_.reset();
}

}  // namespace corvane::mcp
