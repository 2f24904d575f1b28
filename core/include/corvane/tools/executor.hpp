// Runs tool calls: looks the tool up, validates the arguments against its schema,
// runs it, times it and packs the outcome into a ToolResult. Never fails: every
// problem becomes a failed result.
//
// How the agent uses it:
//   tools::ToolExecutor ex(py_registry.v, /*validate_args=*/true);  // copies tools
//   tools::ToolResult r = ex.execute_call(tool_call);   // types::ToolCall from the model
//   message content for the tool message: r.to_message_content()
// execute_call may block (Python tools take the interpreter lock): run it on a
// runtime thread, or on a Python thread that holds the lock (re-entrant there);
// never on a thread that waits for Python while the lock is held elsewhere.
//
// Thread-safety: after construction the executor is immutable; execute* may run
// on several threads at once (tools are thread-safe by contract).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <string>
#include <string_view>

#include "corvane/json/value.hpp"
#include "corvane/tools/registry.hpp"
#include "corvane/tools/schema.hpp"
#include "corvane/types/chat.hpp"

namespace corvane::tools {

struct ToolResult {
  std::string tool_call_id;  // empty when executed by name
  std::string name;
  bool success = false;
  std::optional<json::Value> result;
  std::optional<std::string> error;
  // Whole milliseconds from the start of the call to the tool's return; present only
  // when the tool actually ran.
  std::optional<std::uint64_t> execution_time_ms;

  // A failed result without a value or time.
  static ToolResult failure(std::string tool_call_id, std::string name, std::string error);

  // The content of the tool message sent back to the model: {"error": "..."} on
  // failure (the text escaped as a JSON string), the compact JSON of the result,
  // or "{}".
  std::string to_message_content() const;
};

// {"error": <text as a JSON string>}: the failed result's message content.
std::string error_content(const std::string& error);

class ToolExecutor {
 public:
  ToolExecutor() = default;
  // Copies every tool of `registry` (shared references); later changes to
  // `registry` are not seen.
  explicit ToolExecutor(const ToolRegistry& registry, bool validate_args = true);

  ToolResult execute(std::string_view name, json::Value arguments) const;
  ToolResult execute_with_id(std::string tool_call_id, std::string name,
                             json::Value arguments) const;
  // Parses the call's argument text; a parse failure is a failed result
  // ("Failed to parse arguments: ...").
  ToolResult execute_call(const types::ToolCall& call) const;

  bool has_tool(std::string_view name) const { return registry_.contains(name); }
  bool validate_args() const { return validate_args_; }
  const ToolRegistry& registry() const { return registry_; }

 private:
  ToolRegistry registry_;
  bool validate_args_ = true;
  // Each tool's schema prepared once: tools are immutable, and their schemas are
  // checked at every call.
  std::unordered_map<std::string, std::shared_ptr<const schema::CompiledSchema>> schemas_;
};

}  // namespace corvane::tools
