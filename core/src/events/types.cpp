/*
 * Builds Event values and their labels. A table gives each event type a snake_case text and a
 * CamelCase name, and generate_id combines the current Unix millisecond with a process-wide
 * counter. Each factory starts from make (id, type, timestamp), with_data adds a JSON payload, and
 * the agent and tool factories also set the source to the agent id or tool name.
 */
#include "corvane/events/types.hpp"

#include <atomic>

#include "corvane/runtime/clock.hpp"

namespace corvane::events {

namespace {

struct Names {
  const char* text;
  const char* name;
};
// Indexed by the enum's numeric value, so its order must follow EventType; the lookups below do no
// range check, so t must be below kEventTypeCount.
constexpr Names kNames[kEventTypeCount] = {
    {"agent_start", "AgentStart"},   {"agent_end", "AgentEnd"},     {"agent_step", "AgentStep"},
    {"agent_error", "AgentError"},   {"tool_call", "ToolCall"},     {"tool_result", "ToolResult"},
    {"tool_error", "ToolError"},     {"llm_request", "LlmRequest"}, {"llm_response", "LlmResponse"},
    {"llm_stream", "LlmStream"},     {"llm_error", "LlmError"},     {"knowledge_search", "KnowledgeSearch"},
    {"knowledge_upload", "KnowledgeUpload"}, {"knowledge_delete", "KnowledgeDelete"}, {"custom", "Custom"},
};

// This module's own counter (the agent ids have theirs).
std::atomic<std::uint64_t> g_event_counter{0};

// Copies each pair into a fresh JSON object in list order, so if a key appears twice the later
// value is the one kept.
json::Value object(std::initializer_list<std::pair<const char*, json::Value>> members) {
  json::Value v = json::Value::object();
  for (auto& [k, m] : members) v[k] = m;
  return v;
}

}  // namespace

const char* event_type_text(EventType t) { return kNames[static_cast<std::size_t>(t)].text; }
const char* event_type_name(EventType t) { return kNames[static_cast<std::size_t>(t)].name; }

std::uint64_t now_millis() { return runtime::unix_millis(); }

// Produces "evt_" + milliseconds in lowercase hex without leading zeros + "_" + the counter's low
// 16 bits as four hex digits; e.g. ms 255 and counter 10 give "evt_ff_000a". The counter part
// repeats every 65536 ids.
std::string generate_id() {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::uint64_t ms = now_millis();
  const std::uint64_t n = g_event_counter.fetch_add(1, std::memory_order_seq_cst) & 0xFFFF;
  char ms_hex[17];
  int len = 0;
  std::uint64_t v = ms;
  // The do-while emits "0" when ms is 0; digits come out least significant first and are reversed
  // below.
  do {
    ms_hex[len++] = kHex[v & 0xF];
    v >>= 4;
  } while (v);
  std::string out = "evt_";
  for (int i = len - 1; i >= 0; --i) out += ms_hex[i];
  out += '_';
  // Shifts 12, 8, 4 and 0 always give exactly four digits, zero-padded.
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(n >> shift) & 0xF];
  return out;
}

Event Event::make(EventType t) {
  Event e;
  e.id = generate_id();
  e.event_type = t;
  e.timestamp = now_millis();
  return e;
}

Event Event::with_data(EventType t, json::Value value) {
  Event e = make(t);
  e.data = std::move(value);
  return e;
}

Event Event::custom(std::string name, json::Value data) {
  Event e = with_data(EventType::Custom, std::move(data));
  // The custom name goes into metadata, not data, and the type is always Custom.
  e.metadata["event_name"] = json::Value(std::move(name));
  return e;
}

Event Event::agent_start(std::string agent_id) {
  // agent_id is copied into the payload in this statement, so moving it into with_source
  // afterwards leaves the payload intact.
  Event e = with_data(EventType::AgentStart, object({{"agent_id", json::Value(agent_id)}}));
  return e.with_source(std::move(agent_id));
}

Event Event::agent_end(std::string agent_id, json::Value result) {
  Event e = with_data(EventType::AgentEnd, object({{"agent_id", json::Value(agent_id)}, {"result", std::move(result)}}));
  return e.with_source(std::move(agent_id));
}

Event Event::tool_call(std::string tool_name, std::string arguments) {
  // The arguments are stored as a JSON string, not parsed.
  Event e = with_data(EventType::ToolCall, object({{"tool", json::Value(tool_name)}, {"arguments", json::Value(std::move(arguments))}}));
  return e.with_source(std::move(tool_name));
}

Event Event::tool_result(std::string tool_name, json::Value result) {
  Event e = with_data(EventType::ToolResult, object({{"tool", json::Value(tool_name)}, {"result", std::move(result)}}));
  return e.with_source(std::move(tool_name));
}

Event Event::tool_error(std::string tool_name, std::string error) {
  Event e = with_data(EventType::ToolError, object({{"tool", json::Value(tool_name)}, {"error", json::Value(std::move(error))}}));
  return e.with_source(std::move(tool_name));
}

}  // namespace corvane::events
