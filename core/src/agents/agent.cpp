/*
 * Builds the human-readable text of an AgentError, choosing the wording by its kind; an Llm error
 * without an llm detail ends right after "LLM error: ".
 */
#include "corvane/agents/agent.hpp"

namespace corvane::agents {

std::string AgentError::display() const {
  switch (kind) {
    case Kind::Llm: return "LLM error: " + (llm ? llm->display() : std::string());
    case Kind::Tool: return "Tool '" + name + "' error: " + message;
    case Kind::MaxSteps: return "Maximum steps (" + std::to_string(max_steps) + ") exceeded";
    case Kind::Stopped: return "Agent was stopped";
    case Kind::Config: return "Configuration error: " + message;
    case Kind::Other: return message;
  }
  // Reached only for a kind value outside the listed cases, which then shows the bare message.
  return message;
}

}  // namespace corvane::agents
