// The record of one step an agent took: what kind of step, what came of it, how long
// it took and the tokens the model reported.
//
// Thread-safety: plain values.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvane/types/chat.hpp"

namespace corvane::agents {

struct StepType {
  enum class Kind : std::uint8_t { Think, ToolCall, ToolResult, Response, Error, WaitForHuman };
  Kind kind = Kind::Think;
  std::string name;  // ToolCall, ToolResult
  std::string id;    // ToolCall, ToolResult

  static StepType of(Kind k) { return StepType{k, {}, {}}; }
  static StepType tool_call(std::string name, std::string id) { return StepType{Kind::ToolCall, std::move(name), std::move(id)}; }
  static StepType tool_result(std::string name, std::string id) {
    return StepType{Kind::ToolResult, std::move(name), std::move(id)};
  }

  // "think", "tool_call:<name>", "tool_result:<name>", "response", "error",
  // "wait_for_human".
  std::string display() const;
};

struct StepResult {
  enum class Kind : std::uint8_t { Continue, Done, ToolCalls, NeedsHumanInput, Error };
  Kind kind = Kind::Continue;
  std::string text;                       // Done: the answer; NeedsHumanInput: the question; Error: the message
  std::vector<types::ToolCall> tool_calls;  // ToolCalls

  static StepResult continue_() { return StepResult{}; }
  static StepResult done(std::string answer) { return StepResult{Kind::Done, std::move(answer), {}}; }
  static StepResult calls(std::vector<types::ToolCall> c) { return StepResult{Kind::ToolCalls, {}, std::move(c)}; }
  static StepResult needs_human_input(std::string q) { return StepResult{Kind::NeedsHumanInput, std::move(q), {}}; }
  static StepResult error(std::string m) { return StepResult{Kind::Error, std::move(m), {}}; }
};

struct AgentStep {
  std::size_t step_number = 0;
  StepType step_type;
  StepResult result;
  std::chrono::nanoseconds duration{0};
  std::optional<types::Usage> usage;

  // Whole milliseconds, truncated.
  std::uint64_t duration_ms() const noexcept {
    const auto n = duration.count();
    return n <= 0 ? 0 : static_cast<std::uint64_t>(n) / 1'000'000u;
  }
};

}  // namespace corvane::agents
