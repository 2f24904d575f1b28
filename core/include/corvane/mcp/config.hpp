// MCP server configuration: how one server is reached (TransportType and the fields
// each transport reads) and an ordered list of such configurations (McpConfig).
//
// Both are plain values; with_ builders return modified copies. Fields a transport
// does not use are stored and ignored (arguments on an SSE config, a URL on stdio).
//
// Thread-safety: plain values.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::mcp {

enum class TransportType : std::uint8_t { Stdio, Sse, Http };
std::string_view to_string(TransportType t) noexcept;

struct McpServerConfig {
  std::string name;
  TransportType transport = TransportType::Stdio;
  std::optional<std::string> command;
  std::vector<std::string> args;
  std::optional<std::string> url;
  std::optional<std::string> bearer_token;
  std::chrono::seconds timeout{30};
  std::map<std::string, std::string> env;

  static McpServerConfig stdio(std::string name, std::string command);
  static McpServerConfig sse(std::string name, std::string url);
  static McpServerConfig http(std::string name, std::string url);

  McpServerConfig with_arg(std::string arg) const;
  McpServerConfig with_args(std::vector<std::string> args) const;
  McpServerConfig with_env_var(std::string key, std::string value) const;
  McpServerConfig with_bearer_token(std::string token) const;
  McpServerConfig with_timeout_secs(std::uint64_t secs) const;
};

// Ordered; names need not be unique and lookups take the first match.
struct McpConfig {
  std::vector<McpServerConfig> servers;

  McpConfig with_server(McpServerConfig config) const;
  const McpServerConfig* get_server(std::string_view name) const;
  std::vector<std::string> server_names() const;
};

}  // namespace corvane::mcp
