// Chat messages and tool calls as the gateway exchanges them.
//
// The role is free text: "system", "user", "assistant" and "tool" are what the
// library produces; any other role a caller gives passes through unchanged.
// Optional members are absent rather than empty; the wire reader and writer skip
// absent members.
//
// Thread-safety: plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::types {

struct FunctionCall {
  std::string name;
  std::string arguments;  // the JSON-encoded argument object, exactly as the model sent it
};

struct ToolCall {
  std::optional<std::uint32_t> index;  // carried by streamed deltas
  std::string id;
  std::string type;
  FunctionCall function;
};

struct Message {
  std::string role;
  std::optional<std::string> content;
  std::optional<std::string> name;
  std::optional<std::vector<ToolCall>> tool_calls;
  std::optional<std::string> tool_call_id;

  static Message user(std::string content) { return with_role("user", std::move(content)); }
  static Message system(std::string content) { return with_role("system", std::move(content)); }
  static Message assistant(std::string content) { return with_role("assistant", std::move(content)); }
  static Message tool(std::string tool_call_id, std::string content) {
    Message m = with_role("tool", std::move(content));
    m.tool_call_id = std::move(tool_call_id);
    return m;
  }

 private:
  static Message with_role(const char* role, std::string content) {
    Message m;
    m.role = role;
    m.content = std::move(content);
    return m;
  }
};

}  // namespace corvane::types
