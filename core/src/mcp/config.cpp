/*
 * Builds MCP server settings for stdio, SSE and HTTP transports, plus a list of servers that can
 * be looked up by name. Each factory sets a name, a transport and its target, which is a command
 * for stdio and a URL for the others. Each `with_*` method returns a changed copy and leaves the
 * original as it was, so calls can be chained from a shared base. `get_server` points into the
 * config's own list.
 */
#include "corvane/mcp/config.hpp"

#include <limits>
#include <utility>

namespace corvane::mcp {

std::string_view to_string(TransportType t) noexcept {
  switch (t) {
    case TransportType::Stdio: return "stdio";
    case TransportType::Sse: return "sse";
    case TransportType::Http: return "http";
  }
  return "stdio";
}

McpServerConfig McpServerConfig::stdio(std::string name, std::string command) {
  McpServerConfig c;
  c.name = std::move(name);
  c.transport = TransportType::Stdio;
  c.command = std::move(command);
  return c;
}

McpServerConfig McpServerConfig::sse(std::string name, std::string url) {
  McpServerConfig c;
  c.name = std::move(name);
  c.transport = TransportType::Sse;
  c.url = std::move(url);
  return c;
}

McpServerConfig McpServerConfig::http(std::string name, std::string url) {
  McpServerConfig c;
  c.name = std::move(name);
  c.transport = TransportType::Http;
  c.url = std::move(url);
  return c;
}

McpServerConfig McpServerConfig::with_arg(std::string arg) const {
  McpServerConfig c = *this;
  // Appends to the arguments, while `with_args` replaces them all.
  c.args.push_back(std::move(arg));
  return c;
}

McpServerConfig McpServerConfig::with_args(std::vector<std::string> a) const {
  McpServerConfig c = *this;
  c.args = std::move(a);
  return c;
}

McpServerConfig McpServerConfig::with_env_var(std::string key, std::string value) const {
  McpServerConfig c = *this;
  // Setting a key twice keeps the last value.
  c.env.insert_or_assign(std::move(key), std::move(value));
  return c;
}

McpServerConfig McpServerConfig::with_bearer_token(std::string token) const {
  McpServerConfig c = *this;
  c.bearer_token = std::move(token);
  return c;
}

McpServerConfig McpServerConfig::with_timeout_secs(std::uint64_t secs) const {
  McpServerConfig c = *this;
  // std::chrono::seconds is signed; a count beyond its range means "no limit" to the
  // transports, which saturate deadlines anyway.
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::seconds::rep>::max());
  // Large counts are clamped to the signed maximum; e.g. 2^64-1 becomes 2^63-1 seconds instead of
  // wrapping to a negative duration.
  c.timeout = std::chrono::seconds(static_cast<std::chrono::seconds::rep>(secs > kMax ? kMax : secs));
  return c;
}

McpConfig McpConfig::with_server(McpServerConfig config) const {
  McpConfig c = *this;
  c.servers.push_back(std::move(config));
  return c;
}

const McpServerConfig* McpConfig::get_server(std::string_view name) const {
  for (const auto& s : servers) {
    // The first server with the name wins; later duplicates are unreachable by name. The pointer
    // is only valid while `servers` is unchanged.
    if (s.name == name) return &s;
  }
  return nullptr;
}

std::vector<std::string> McpConfig::server_names() const {
  std::vector<std::string> out;
  out.reserve(servers.size());
  // Names come back in insertion order, repeats included.
  for (const auto& s : servers) out.push_back(s.name);
  return out;
}

}  // namespace corvane::mcp
