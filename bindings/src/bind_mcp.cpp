// Registration group 16: the MCP client (server configuration, connection state and
// the three server classes).
//
// Each server object owns its connection behind one AsyncRwLock: connect, list_tools
// and disconnect hold it exclusively for their whole run, so the operations on one
// object run one after another in call order of acquisition; name, state and
// __repr__ wait for it from the calling thread (with the interpreter lock released).
// The coroutines hold the connection by shared_ptr, so a server object dropped while
// an operation runs stays alive until that operation ends.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "args.hpp"
#include "async_bridge.hpp"
#include "corvane/mcp/config.hpp"
#include "corvane/mcp/server.hpp"
#include "corvane/runtime/rwlock.hpp"
#include "errors.hpp"
#include "groups.hpp"
#include "value_class.hpp"

namespace corvane::py {

namespace {

using namespace args::literals;
using mcp::McpServerConfig;
using mcp::ServerState;
using mcp::TransportType;

struct PyTransportType {
  TransportType v;
};
struct PyMcpServerConfig {
  McpServerConfig v;
};
struct PyMcpConfig {
  mcp::McpConfig v;
};
struct PyMcpServerState {
  ServerState v;
};

// One connection and the lock that serialises the operations on it.
struct Connection {
  // The connection takes ownership of the server object.
  explicit Connection(std::unique_ptr<mcp::McpServer> s) : server(std::move(s)) {}
  // connect, list_tools and disconnect take this lock exclusively; do_snapshot takes it shared.
  runtime::AsyncRwLock lock;
  std::unique_ptr<mcp::McpServer> server;
};
using ConnectionPtr = std::shared_ptr<Connection>;

// Each of the three wrappers holds only the shared connection. Every operation coroutine receives
// its own copy of the pointer.
struct PyMcpStdioServer {
  ConnectionPtr c;
};
struct PyMcpHttpServer {
  ConnectionPtr c;
};
struct PyMcpSseServer {
  ConnectionPtr c;
};

// Outcome of an operation as the bridge carries it (the error as its text).
struct OpResult {
  // Empty when the operation succeeded. names is filled only by list_tools.
  std::optional<std::string> error;
  std::vector<std::string> names;
};

asio::awaitable<OpResult> do_connect(ConnectionPtr c) {
  auto acquire = c->lock.exclusive();
  // The guard lives until co_return, so the lock is released only after the whole server
  // operation, including its awaits, has finished.
  auto guard = co_await std::move(acquire);
  auto op = c->server->connect();
  auto r = co_await std::move(op);
  OpResult out;
  // Only the display text crosses the bridge. none_or_raise turns it back into an exception.
  if (!r.ok()) out.error = r.error->display();
  co_return out;
}

asio::awaitable<OpResult> do_list_tools(ConnectionPtr c) {
  auto acquire = c->lock.exclusive();
  auto guard = co_await std::move(acquire);
  auto op = c->server->list_tools();
  auto r = co_await std::move(op);
  OpResult out;
  if (!r.ok()) {
    out.error = r.error->display();
  } else {
    out.names.reserve(r.value.size());
    // The tool names are moved out, since r is local to this coroutine.
    for (auto& t : r.value) out.names.push_back(std::move(t.name));
  }
  co_return out;
}

asio::awaitable<OpResult> do_disconnect(ConnectionPtr c) {
  auto acquire = c->lock.exclusive();
  auto guard = co_await std::move(acquire);
  auto op = c->server->disconnect();
  // The disconnect result is discarded, so this operation always resolves without error.
  co_await std::move(op);
  co_return OpResult{};
}

struct Snapshot {
  std::string name;
  // The default state is used only until do_snapshot fills in the real one.
  ServerState state = ServerState::Disconnected;
};

asio::awaitable<Snapshot> do_snapshot(ConnectionPtr c) {
  // A shared acquire waits for any exclusive holder, so reading name or state during a connect
  // returns after that connect ends.
  auto acquire = c->lock.shared();
  auto guard = co_await std::move(acquire);
  co_return Snapshot{c->server->name(), c->server->state()};
}

// Blocks the calling thread on bridge::shared_executor, not on a runtime owned by the server.
Snapshot snapshot(const ConnectionPtr& c) { return bridge::block_on(bridge::shared_executor(), do_snapshot(c)); }

nb::object none_or_raise(OpResult r) {
  // Completion handler for bridge::spawn. An error text is raised through raise_runtime_error;
  // otherwise the result is None.
  if (r.error) raise_runtime_error(*r.error);
  return nb::none();
}

nb::object names_or_raise(OpResult r) {
  if (r.error) raise_runtime_error(*r.error);
  nb::list out;
  // nb::str is built from both pointer and size, so names containing NUL bytes are kept whole.
  for (auto& n : r.names) out.append(nb::str(n.data(), n.size()));
  return out;
}

std::string quoted_names(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += '"';
    for (char ch : names[i]) {
      if (ch == '"' || ch == '\\') out += '\\';
      out += ch;
    }
    out += '"';
  }
  out += ']';
  return out;
}

// W is the Python wrapper and Server the concrete server type built from the configuration. The
// three server classes differ only in these and in their name and doc.
template <class W, class Server>
void server_class(nb::module_& m, const char* name, const char* doc) {
  // connect, list_tools and disconnect each hand a coroutine holding a copy of s.c to
  // bridge::spawn and return what spawn returns. The completion handler converts the OpResult.
  record_class<W>(m, name, doc)
      .def(
          "__init__",
          [](W* self, nb::handle config) {
            auto& cfg = args::instance<PyMcpServerConfig>(config, "config", "McpServerConfig");
            // Every server object gets a new Connection of its own. Two objects built from the
            // same configuration share no lock.
            new (self) W{std::make_shared<Connection>(std::make_unique<Server>(cfg.v))};
          },
          "config"_arg)
      .def(
          "connect", [](const W& s) { return bridge::spawn(do_connect(s.c), &none_or_raise); },
          "Connects and performs the MCP handshake; resolves to None.")
      .def(
          "list_tools", [](const W& s) { return bridge::spawn(do_list_tools(s.c), &names_or_raise); },
          "Asks the server for its tools; resolves to their names in the server's order.")
      .def(
          "disconnect", [](const W& s) { return bridge::spawn(do_disconnect(s.c), &none_or_raise); },
          "Releases the connection; resolves to None and never fails.")
      .def_prop_ro(
          "name", [](const W& s) { return snapshot(s.c).name; }, "The configured server name.")
      .def_prop_ro(
          "state", [](const W& s) { return PyMcpServerState{snapshot(s.c).state}; },
          "The connection state (a new McpServerState).")
      .def("__repr__", [name](const W& s) {
        // A single snapshot supplies both fields, so the name and state shown come from the same
        // moment under the lock.
        Snapshot snap = snapshot(s.c);
        return std::string(name) + "(name=" + single_quoted(snap.name) + ", state=" +
               std::string(mcp::to_string(snap.state)) + ")";
      });
}

}  // namespace

void register_mcp(nb::module_& m) {
  // There is no constructor here; values come only from the three static methods. __str__ gives
  // the bare mcp::to_string text, and __repr__ wraps it.
  record_class<PyTransportType>(m, "TransportType", "How an MCP server is reached: stdio, sse or http.")
      .def_static("stdio", [] { return PyTransportType{TransportType::Stdio}; })
      .def_static("sse", [] { return PyTransportType{TransportType::Sse}; })
      .def_static("http", [] { return PyTransportType{TransportType::Http}; })
      .def("__str__", [](const PyTransportType& t) { return std::string(mcp::to_string(t.v)); })
      .def("__repr__", [](const PyTransportType& t) {
        return "TransportType(" + std::string(mcp::to_string(t.v)) + ")";
      });

  record_class<PyMcpServerConfig>(m, "McpServerConfig",
                                  "How to reach one MCP server. Made by the static constructors; the with_ "
                                  "methods return modified copies.")
      .def_static(
          "stdio",
          [](nb::handle name, nb::handle command) {
            // Each static constructor converts its string arguments and calls the matching core
            // factory.
            return PyMcpServerConfig{McpServerConfig::stdio(args::str(name, "name"), args::str(command, "command"))};
          },
          "name"_arg, "command"_arg, "A server started as a child process speaking JSON-RPC on its stdin/stdout.")
      .def_static(
          "sse",
          [](nb::handle name, nb::handle url) {
            return PyMcpServerConfig{McpServerConfig::sse(args::str(name, "name"), args::str(url, "url"))};
          },
          "name"_arg, "url"_arg, "A server reached by an event stream at {url}/events and POSTs to {url}/messages.")
      .def_static(
          "http",
          [](nb::handle name, nb::handle url) {
            return PyMcpServerConfig{McpServerConfig::http(args::str(name, "name"), args::str(url, "url"))};
          },
          "name"_arg, "url"_arg, "A server reached by one HTTP POST per request.")
      .def(
          "with_arg",
          [](const PyMcpServerConfig& c, nb::handle arg) { return PyMcpServerConfig{c.v.with_arg(args::str(arg, "arg"))}; },
          "arg"_arg, "A copy with `arg` appended to the arguments.")
      .def(
          "with_args",
          [](const PyMcpServerConfig& c, nb::handle a) {
            // args::str_list converts the whole sequence, and the result replaces the existing
            // arguments instead of adding to them.
            return PyMcpServerConfig{c.v.with_args(args::str_list(a, "args"))};
          },
          "args"_arg, "A copy whose arguments are replaced by `args`.")
      .def(
          "with_env_var",
          [](const PyMcpServerConfig& c, nb::handle key, nb::handle value) {
            return PyMcpServerConfig{c.v.with_env_var(args::str(key, "key"), args::str(value, "value"))};
          },
          "key"_arg, "value"_arg, "A copy with the environment variable `key` set to `value` for the child.")
      .def(
          "with_bearer_token",
          [](const PyMcpServerConfig& c, nb::handle token) {
            return PyMcpServerConfig{c.v.with_bearer_token(args::str(token, "token"))};
          },
          "token"_arg, "A copy that sends `Authorization: Bearer {token}`.")
      .def(
          "with_timeout_secs",
          [](const PyMcpServerConfig& c, nb::handle secs) {
            // Whole seconds, read as an unsigned 64-bit integer.
            return PyMcpServerConfig{c.v.with_timeout_secs(args::u64(secs, "secs"))};
          },
          "secs"_arg, "A copy whose per-request time limit is `secs` whole seconds.")
      .def_prop_ro("name", [](const PyMcpServerConfig& c) { return c.v.name; })
      .def_prop_ro("transport", [](const PyMcpServerConfig& c) { return PyTransportType{c.v.transport}; })
      .def("__repr__", [](const PyMcpServerConfig& c) {
        return "McpServerConfig(name=" + single_quoted(c.v.name) + ", transport=" +
               std::string(mcp::to_string(c.v.transport)) + ")";
      });

  record_class<PyMcpConfig>(m, "McpConfig", "An ordered list of MCP server configurations.")
      .def(nb::init<>())
      .def(
          "with_server",
          [](const PyMcpConfig& c, nb::handle config) {
            auto& s = args::instance<PyMcpServerConfig>(config, "config", "McpServerConfig");
            // with_server returns a new McpConfig, so the receiver's list is unchanged.
            return PyMcpConfig{c.v.with_server(s.v)};
          },
          "config"_arg, "A copy with a copy of `config` appended.")
      .def(
          "get_server",
          [](const PyMcpConfig& c, nb::handle name) -> nb::object {
            // get_server returns a pointer into c.v or null. The found configuration is copied
            // into a new wrapper, so the Python result does not alias the list.
            const McpServerConfig* s = c.v.get_server(args::str(name, "name"));
            if (!s) return nb::none();
            return nb::cast(PyMcpServerConfig{*s});
          },
          "name"_arg, "A copy of the first server named `name`, or None.")
      .def("server_names", [](const PyMcpConfig& c) {
        nb::list out;
        // Names are read directly from the servers vector, in stored order. __repr__ uses
        // c.v.server_names() instead.
        for (const auto& s : c.v.servers) out.append(nb::str(s.name.data(), s.name.size()));
        return out;
      }, "The servers' names in insertion order.")
      .def("__repr__", [](const PyMcpConfig& c) { return "McpConfig(servers=" + quoted_names(c.v.server_names()) + ")"; });

  // No constructor is defined here; these objects come from the state property of the server
  // classes.
  record_class<PyMcpServerState>(m, "McpServerState", "The state of an MCP connection.")
      .def("__str__", [](const PyMcpServerState& s) { return std::string(mcp::to_string(s.v)); })
      .def("__repr__", [](const PyMcpServerState& s) {
        return "McpServerState(" + std::string(mcp::to_string(s.v)) + ")";
      })
      .def_prop_ro("is_disconnected", [](const PyMcpServerState& s) { return s.v == ServerState::Disconnected; })
      .def_prop_ro("is_connecting", [](const PyMcpServerState& s) { return s.v == ServerState::Connecting; })
      .def_prop_ro("is_connected", [](const PyMcpServerState& s) { return s.v == ServerState::Connected; })
      .def_prop_ro("is_failed", [](const PyMcpServerState& s) { return s.v == ServerState::Failed; });

  // All three registrations share the same methods and differ only in wrapper type, server type,
  // class name and doc.
  server_class<PyMcpStdioServer, mcp::StdioServer>(
      m, "McpStdioServer", "An MCP server run as a child process, spoken to over its stdin and stdout.");
  server_class<PyMcpHttpServer, mcp::HttpServer>(m, "McpHttpServer",
                                                 "An MCP server spoken to by one HTTP POST per request.");
  server_class<PyMcpSseServer, mcp::SseServer>(
      m, "McpSseServer", "An MCP server whose responses arrive on a Server-Sent Events stream.");
}

}  // namespace corvane::py
