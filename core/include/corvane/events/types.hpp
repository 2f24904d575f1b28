// Events: small typed records of something that happened, stamped with a generated
// id ("evt_{ms hex}_{4 hex digits}") and the wall-clock time in milliseconds.
//
// Thread-safety: now_millis() and generate_id() may be called from any thread (the id
// counter is a process-wide atomic). Event is a plain value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "corvane/json/value.hpp"

namespace corvane::events {

enum class EventType : std::uint8_t {
  AgentStart,
  AgentEnd,
  AgentStep,
  AgentError,
  ToolCall,
  ToolResult,
  ToolError,
  LlmRequest,
  LlmResponse,
  LlmStream,
  LlmError,
  KnowledgeSearch,
  KnowledgeUpload,
  KnowledgeDelete,
  Custom,
};
inline constexpr std::size_t kEventTypeCount = 15;

// "agent_start", ...: the display form.
const char* event_type_text(EventType t);
// "AgentStart", ...: the debug name.
const char* event_type_name(EventType t);

std::uint64_t now_millis();
std::string generate_id();

// The payload: nothing, a text, a JSON value, or a map of JSON values.
using EventData = std::variant<std::monostate, std::string, json::Value, json::Map>;

struct Event {
  std::string id;
  EventType event_type = EventType::Custom;
  std::uint64_t timestamp = 0;
  std::optional<std::string> source;
  std::optional<std::string> correlation_id;
  EventData data;
  json::Map metadata;

  static Event make(EventType t);
  static Event with_data(EventType t, json::Value value);
  static Event custom(std::string name, json::Value data);
  static Event agent_start(std::string agent_id);
  static Event agent_end(std::string agent_id, json::Value result);
  static Event tool_call(std::string tool_name, std::string arguments);
  static Event tool_result(std::string tool_name, json::Value result);
  static Event tool_error(std::string tool_name, std::string error);

  Event& with_source(std::string s) {
    source = std::move(s);
    return *this;
  }
};

}  // namespace corvane::events
