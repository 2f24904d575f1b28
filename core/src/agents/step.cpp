/*
 * Maps each step kind to a text label, adding the tool name after a colon for tool-call and
 * tool-result steps.
 */
#include "corvane/agents/step.hpp"

namespace corvane::agents {

std::string StepType::display() const {
  switch (kind) {
    case Kind::Think: return "think";
    case Kind::ToolCall: return "tool_call:" + name;
    case Kind::ToolResult: return "tool_result:" + name;
    case Kind::Response: return "response";
    case Kind::Error: return "error";
    case Kind::WaitForHuman: return "wait_for_human";
  }
  return "think";
}

}  // namespace corvane::agents
