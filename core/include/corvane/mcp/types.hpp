// MCP client records: the JSON-RPC messages the client writes and reads, the MCP
// payloads of the handshake and the tool list, the connection state and the error
// kinds of every MCP operation.
//
// The client writes exactly three messages (the "initialize" request, the
// "notifications/initialized" notification and the "tools/list" request) and reads
// responses. Readers are strict about the members they need and ignore the rest; a
// reader failure carries a message such as "missing field `tools`".
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/json/value.hpp"
#include "corvane/result.hpp"

namespace corvane::mcp {

inline constexpr std::string_view kJsonRpcVersion = "2.0";
inline constexpr std::string_view kProtocolVersion = "2024-11-05";
inline constexpr std::string_view kClientName = "corvane";
inline constexpr std::string_view kClientVersion = "0.2.0";

// Failure of an MCP operation; display() is the text users see.
struct McpError {
  enum class Kind : std::uint8_t {
    ConnectionFailed,
    ServerDisconnected,
    RequestTimeout,
    InvalidResponse,
    ProtocolError,
    ToolFailed,
    ServerError,
    IoError,
    JsonError,
  };
  Kind kind = Kind::ConnectionFailed;
  std::string message;    // payload text (empty for the kinds without one)
  std::int32_t code = 0;  // ServerError only

  static McpError connection_failed(std::string m) { return {Kind::ConnectionFailed, std::move(m), 0}; }
  static McpError disconnected() { return {Kind::ServerDisconnected, {}, 0}; }
  static McpError timeout() { return {Kind::RequestTimeout, {}, 0}; }
  static McpError invalid_response(std::string m) { return {Kind::InvalidResponse, std::move(m), 0}; }
  static McpError server_error(std::int32_t c, std::string m) { return {Kind::ServerError, std::move(m), c}; }
  static McpError io_error(std::string m) { return {Kind::IoError, std::move(m), 0}; }
  static McpError json_error(std::string m) { return {Kind::JsonError, std::move(m), 0}; }

  std::string display() const;
};

// Outcome of an MCP operation. Coroutine values must be default-constructible, so
// this is a value plus an optional error rather than a Result.
template <class T>
struct Outcome {
  T value{};
  std::optional<McpError> error;
  bool ok() const noexcept { return !error.has_value(); }
};
struct Done {};
using VoidOutcome = Outcome<Done>;

enum class ServerState : std::uint8_t { Disconnected, Connecting, Connected, Failed, ShuttingDown };
std::string_view to_string(ServerState s) noexcept;

// A parsed response. `id` is the key a waiting request is found under: a numeric id
// as sent, a string id read as a decimal integer (-1 when it is not one).
struct JsonRpcResponse {
  std::int64_t id = 0;
  json::Value result;  // null when absent
  std::optional<McpError> error;  // ServerError when the response has an "error" member
};

// Reads one response; nullopt when the text is not a JSON-RPC response (not JSON, no
// valid "id", a malformed "error"), which never completes a request.
std::optional<JsonRpcResponse> parse_response(std::string_view text);
// Same, from an already parsed value.
std::optional<JsonRpcResponse> read_response(json::Value v);

// A string id as a request key: optional sign, decimal digits, within int64; else -1.
std::int64_t string_id_key(std::string_view s) noexcept;

// Compact request text {"jsonrpc","id","method","params"}; params omitted when absent.
Result<std::string, json::JsonError> request_text(std::int64_t id, std::string_view method,
                                                  const std::optional<json::Value>& params);
// The notification sent after the handshake.
const std::string& initialized_notification_text();
// The "params" of the initialize request.
json::Value initialize_params();

struct ServerRecord {
  std::string configured_name;
  std::string server_name;
  std::optional<std::string> server_version;
  std::string protocol_version;
  std::optional<bool> tools_list_changed;
  std::optional<bool> prompts_list_changed;
  std::optional<bool> resources_subscribe;
  std::optional<bool> resources_list_changed;
  bool logging = false;
};

// Reads an initialize result; the error is the reader's message.
Result<ServerRecord, std::string> read_initialize_result(const json::Value& v);

struct McpTool {
  std::string name;
  std::optional<std::string> description;
  json::Value input_schema;
};
// Reads a tools/list result ({"tools": [...]}); extra members such as a pagination
// cursor are ignored.
Result<std::vector<McpTool>, std::string> read_list_tools_result(const json::Value& v);

// "404 Not Found": the status and its standard reason phrase (the number alone for an
// unknown status).
std::string status_text(std::uint16_t status);

}  // namespace corvane::mcp
