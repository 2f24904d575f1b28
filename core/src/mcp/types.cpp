/*
 * Turns MCP JSON-RPC traffic into and out of the client's typed records: it writes request and
 * notification text, reads responses and the initialize and tools/list results, and formats
 * errors, states and HTTP statuses as text. Incoming members are checked one by one through small
 * readers that return either the value or an error string worded like "missing field `name`" or
 * "invalid type: integer `3`, expected a string". Each read stops at the first bad member and
 * returns only that error, never a partly filled record.
 */
#include "corvane/mcp/types.hpp"

#include <charconv>
#include <limits>
#include <utility>

namespace corvane::mcp {

// ServerDisconnected and RequestTimeout drop the message, and ServerError puts the code in
// brackets: code -32601 with message "nope" gives "Server error [-32601]: nope". A kind outside
// the listed cases falls through to the bare message.
std::string McpError::display() const {
  switch (kind) {
    case Kind::ConnectionFailed: return "Connection failed: " + message;
    case Kind::ServerDisconnected: return "Server disconnected";
    case Kind::RequestTimeout: return "Request timed out";
    case Kind::InvalidResponse: return "Invalid response: " + message;
    case Kind::ProtocolError: return "Protocol error: " + message;
    case Kind::ToolFailed: return "Tool error: " + message;
    case Kind::ServerError: return "Server error [" + std::to_string(code) + "]: " + message;
    case Kind::IoError: return "I/O error: " + message;
    case Kind::JsonError: return "JSON error: " + message;
  }
  return message;
}

std::string_view to_string(ServerState s) noexcept {
  switch (s) {
    case ServerState::Disconnected: return "disconnected";
    case ServerState::Connecting: return "connecting";
    case ServerState::Connected: return "connected";
    case ServerState::Failed: return "failed";
    case ServerState::ShuttingDown: return "shutting_down";
  }
  return "disconnected";
}

// Maps a string request id onto the int64 id used by read_response, returning -1 for anything that
// is not a complete base-10 int64. from_chars takes a leading '-' but not '+', so one '+' is
// stripped by hand and a sign right after it is refused. Examples: "+42" gives 42 and "-7" gives
// -7, while "+-3", "12a", " 5", "" and values past the int64 range give -1.
std::int64_t string_id_key(std::string_view s) noexcept {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) return -1;
  }
  if (s.empty()) return -1;
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  if (ec != std::errc() || p != s.data() + s.size()) return -1;
  return v;
}

namespace {

// The reader's description of a value of the wrong kind.
std::string found(const json::Value& v) {
  switch (v.type()) {
    case json::Value::value_t::null: return "null";
    case json::Value::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::Value::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case json::Value::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case json::Value::value_t::number_float: return "floating point `" + v.dump() + "`";
    // Strings go through dump, so they keep their JSON quotes and escapes: abc shows as string
    // "abc".
    case json::Value::value_t::string: return "string " + v.dump();
    case json::Value::value_t::array: return "sequence";
    case json::Value::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const json::Value& v, std::string_view expected) {
  return "invalid type: " + found(v) + ", expected " + std::string(expected);
}
std::string missing(std::string_view field) { return "missing field `" + std::string(field) + "`"; }

// Returns a pointer into obj, or null when the key is absent; the pointer is only good while obj
// is unchanged.
const json::Value* member(const json::Value& obj, std::string_view key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// Required string member.
Result<std::string, std::string> req_string(const json::Value& obj, std::string_view key) {
  const json::Value* m = member(obj, key);
  if (!m) return make_err(missing(key));
  if (!m->is_string()) return make_err(invalid_type(*m, "a string"));
  return m->get<std::string>();
}

// Optional string member (absent or null: nothing).
Result<std::optional<std::string>, std::string> opt_string(const json::Value& obj, std::string_view key) {
  const json::Value* m = member(obj, key);
  // Absent and null both read as an empty optional; any other non-string is an error rather than
  // being ignored.
  if (!m || m->is_null()) return std::optional<std::string>();
  if (!m->is_string()) return make_err(invalid_type(*m, "a string"));
  return std::optional<std::string>(m->get<std::string>());
}

Result<std::optional<bool>, std::string> opt_bool(const json::Value& obj, std::string_view key) {
  const json::Value* m = member(obj, key);
  if (!m || m->is_null()) return std::optional<bool>();
  if (!m->is_boolean()) return make_err(invalid_type(*m, "a boolean"));
  return std::optional<bool>(m->get<bool>());
}

// An optional member that must be an object when present; null counts as absent.
Result<const json::Value*, std::string> opt_object(const json::Value& obj, std::string_view key,
                                                    std::string_view what) {
  const json::Value* m = member(obj, key);
  // A null pointer inside a successful result means absent or null, unlike the error result for a
  // present non-object such as an array.
  if (!m || m->is_null()) return static_cast<const json::Value*>(nullptr);
  if (!m->is_object()) return make_err(invalid_type(*m, what));
  return m;
}

}  // namespace

// Returns nullopt for anything that is not a usable response instead of an error text. v is taken
// by value so the result member can be moved out. jsonrpc must be a string but its contents are
// not compared. Neither result nor error is required, and both are kept when both are present.
std::optional<JsonRpcResponse> read_response(json::Value v) {
  if (!v.is_object()) return std::nullopt;
  const json::Value* ver = member(v, "jsonrpc");
  if (!ver || !ver->is_string()) return std::nullopt;
  const json::Value* id = member(v, "id");
  if (!id) return std::nullopt;
  JsonRpcResponse r;
  // is_number_integer is also true for unsigned numbers, so the signed branch must exclude them.
  if (id->is_number_integer() && !id->is_number_unsigned()) {
    r.id = id->get<std::int64_t>();
  } else if (id->is_number_unsigned()) {
    const auto u = id->get<std::uint64_t>();
    // An unsigned id above INT64_MAX, such as 9223372036854775808, cannot fit the int64 id, so the
    // response is rejected.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    r.id = static_cast<std::int64_t>(u);
  } else if (id->is_string()) {
    // A string id that is not plain decimal becomes -1 rather than rejecting the response.
    r.id = string_id_key(id->get_ref<const std::string&>());
  } else {
    // Null, float, boolean, array and object ids reject the response.
    return std::nullopt;
  }
  // A null error counts as absent; any other non-object error rejects the whole response.
  if (const json::Value* e = member(v, "error"); e && !e->is_null()) {
    if (!e->is_object()) return std::nullopt;
    const json::Value* code = member(*e, "code");
    const json::Value* msg = member(*e, "message");
    if (!code || !msg || !msg->is_string()) return std::nullopt;
    std::int64_t c = 0;
    // The code must fit int32: unsigned values above INT32_MAX, signed values below INT32_MIN, and
    // float or string codes all reject the response. Unsigned is tested first because the integer
    // test is also true for it.
    if (code->is_number_unsigned()) {
      const auto u = code->get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
      c = static_cast<std::int64_t>(u);
    } else if (code->is_number_integer()) {
      c = code->get<std::int64_t>();
      if (c < std::numeric_limits<std::int32_t>::min()) return std::nullopt;
    } else {
      return std::nullopt;
    }
    r.error = McpError::server_error(static_cast<std::int32_t>(c), msg->get<std::string>());
  }
  // The result is moved out without a type check, so any JSON value, null included, is kept.
  if (auto it = v.find("result"); it != v.end()) r.result = std::move(*it);
  return r;
}

// A parse failure and a document that is not a response both give nullopt, so callers cannot tell
// them apart.
std::optional<JsonRpcResponse> parse_response(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return std::nullopt;
  return read_response(std::move(v).value());
}

// Example: id 3, method "tools/list" and no params give
// {"jsonrpc":"2.0","id":3,"method":"tools/list"}. The method goes through the JSON writer so it is
// quoted and escaped, and a writer error for method or params is returned instead of partial text.
Result<std::string, json::JsonError> request_text(std::int64_t id, std::string_view method,
                                                  const std::optional<json::Value>& params) {
  // Members in the order the protocol shows them; the params object itself is
  // written by the JSON writer (sorted keys).
  std::string out = "{\"jsonrpc\":\"2.0\",\"id\":";
  out += std::to_string(id);
  out += ",\"method\":";
  auto m = json::dump(json::Value(std::string(method)));
  if (!m) return make_err(std::move(m).error());
  out += m.value();
  // An empty optional leaves out params entirely, which differs from writing "params":null.
  if (params) {
    auto p = json::dump(*params);
    if (!p) return make_err(std::move(p).error());
    out += ",\"params\":";
    out += p.value();
  }
  out += '}';
  return out;
}

// Built once on first use; it has no id, which marks it as a JSON-RPC notification that gets no
// response.
const std::string& initialized_notification_text() {
  static const std::string text = "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}";
  return text;
}

json::Value initialize_params() {
  json::Value p = json::Value::object();
  p["protocolVersion"] = std::string(kProtocolVersion);
  p["capabilities"] = json::Value::object();
  p["clientInfo"] = json::Value{{"name", std::string(kClientName)}, {"version", std::string(kClientVersion)}};
  return p;
}

// protocolVersion, capabilities and serverInfo.name are required; serverInfo.version and each
// capability group are optional, and an absent or null group leaves its fields unset. Members not
// read here are ignored.
Result<ServerRecord, std::string> read_initialize_result(const json::Value& v) {
  if (!v.is_object()) return make_err(invalid_type(v, "struct InitializeResult"));
  ServerRecord rec;
  auto pv = req_string(v, "protocolVersion");
  if (!pv) return make_err(std::move(pv).error());
  rec.protocol_version = std::move(pv).value();
  const json::Value* caps = member(v, "capabilities");
  if (!caps) return make_err(missing("capabilities"));
  if (!caps->is_object()) return make_err(invalid_type(*caps, "struct ServerCapabilities"));
  {
    auto tools = opt_object(*caps, "tools", "struct ToolCapabilities");
    if (!tools) return make_err(std::move(tools).error());
    // listChanged stays empty both when the tools group is absent and when it lacks the flag.
    if (tools.value()) {
      auto lc = opt_bool(*tools.value(), "listChanged");
      if (!lc) return make_err(std::move(lc).error());
      rec.tools_list_changed = lc.value();
    }
    auto prompts = opt_object(*caps, "prompts", "struct PromptCapabilities");
    if (!prompts) return make_err(std::move(prompts).error());
    if (prompts.value()) {
      auto lc = opt_bool(*prompts.value(), "listChanged");
      if (!lc) return make_err(std::move(lc).error());
      rec.prompts_list_changed = lc.value();
    }
    auto res = opt_object(*caps, "resources", "struct ResourceCapabilities");
    if (!res) return make_err(std::move(res).error());
    if (res.value()) {
      auto sub = opt_bool(*res.value(), "subscribe");
      if (!sub) return make_err(std::move(sub).error());
      auto lc = opt_bool(*res.value(), "listChanged");
      if (!lc) return make_err(std::move(lc).error());
      rec.resources_subscribe = sub.value();
      rec.resources_list_changed = lc.value();
    }
    auto logging = opt_object(*caps, "logging", "struct LoggingCapabilities");
    if (!logging) return make_err(std::move(logging).error());
    // Logging has no flags: any object, even an empty one, sets it true, and absence or null sets
    // it false.
    rec.logging = logging.value() != nullptr;
  }
  const json::Value* info = member(v, "serverInfo");
  if (!info) return make_err(missing("serverInfo"));
  if (!info->is_object()) return make_err(invalid_type(*info, "struct ServerInfo"));
  auto name = req_string(*info, "name");
  if (!name) return make_err(std::move(name).error());
  rec.server_name = std::move(name).value();
  auto ver = opt_string(*info, "version");
  if (!ver) return make_err(std::move(ver).error());
  rec.server_version = std::move(ver).value();
  return rec;
}

// One malformed entry fails the whole call rather than being skipped, and an empty array gives an
// empty list. inputSchema must be present but is copied as any JSON value, so even null is
// accepted.
Result<std::vector<McpTool>, std::string> read_list_tools_result(const json::Value& v) {
  if (!v.is_object()) return make_err(invalid_type(v, "struct ListToolsResult"));
  const json::Value* tools = member(v, "tools");
  if (!tools) return make_err(missing("tools"));
  if (!tools->is_array()) return make_err(invalid_type(*tools, "a sequence"));
  std::vector<McpTool> out;
  out.reserve(tools->size());
  for (const json::Value& t : *tools) {
    if (!t.is_object()) return make_err(invalid_type(t, "struct McpTool"));
    McpTool tool;
    auto name = req_string(t, "name");
    if (!name) return make_err(std::move(name).error());
    tool.name = std::move(name).value();
    auto desc = opt_string(t, "description");
    if (!desc) return make_err(std::move(desc).error());
    tool.description = std::move(desc).value();
    const json::Value* schema = member(t, "inputSchema");
    if (!schema) return make_err(missing("inputSchema"));
    tool.input_schema = *schema;
    out.push_back(std::move(tool));
  }
  return out;
}

// Example: 404 gives "404 Not Found", while a code missing from the table, such as 299, gives just
// "299".
std::string status_text(std::uint16_t status) {
  const char* reason = nullptr;
  switch (status) {
    case 100: reason = "Continue"; break;
    case 101: reason = "Switching Protocols"; break;
    case 200: reason = "OK"; break;
    case 201: reason = "Created"; break;
    case 202: reason = "Accepted"; break;
    case 204: reason = "No Content"; break;
    case 301: reason = "Moved Permanently"; break;
    case 302: reason = "Found"; break;
    case 303: reason = "See Other"; break;
    case 304: reason = "Not Modified"; break;
    case 307: reason = "Temporary Redirect"; break;
    case 308: reason = "Permanent Redirect"; break;
    case 400: reason = "Bad Request"; break;
    case 401: reason = "Unauthorized"; break;
    case 402: reason = "Payment Required"; break;
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 405: reason = "Method Not Allowed"; break;
    case 406: reason = "Not Acceptable"; break;
    case 408: reason = "Request Timeout"; break;
    case 409: reason = "Conflict"; break;
    case 410: reason = "Gone"; break;
    case 411: reason = "Length Required"; break;
    case 413: reason = "Payload Too Large"; break;
    case 415: reason = "Unsupported Media Type"; break;
    case 422: reason = "Unprocessable Entity"; break;
    case 429: reason = "Too Many Requests"; break;
    case 500: reason = "Internal Server Error"; break;
    case 501: reason = "Not Implemented"; break;
    case 502: reason = "Bad Gateway"; break;
    case 503: reason = "Service Unavailable"; break;
    case 504: reason = "Gateway Timeout"; break;
    default: break;
  }
  std::string out = std::to_string(status);
  if (reason) {
    out += ' ';
    out += reason;
  }
  return out;
}

}  // namespace corvane::mcp
