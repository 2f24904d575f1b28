// The agent's configuration and the errors an agent run ends with.
//
// AgentConfig is a plain value: builders return modified copies. AgentError is what
// a run (or a single step) fails with; its display text is exactly what Python sees
// as the RuntimeError message.
//
// The agent interface is small: step() takes one step, reset() prepares for a new
// task, and run()/run_with_history() drive steps until an answer or an error. Only
// ToolCallingAgent (tool_calling.hpp) implements it, without dynamic dispatch.
//
// Thread-safety: plain values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvane/client/error.hpp"

namespace corvane::agents {

struct AgentConfig {
  std::string name = "agent";
  std::vector<std::string> tools;  // offered tool names; empty: every registered tool
  std::optional<std::string> system_prompt;
  std::optional<std::string> model;  // absent: the client's default model
  std::optional<float> temperature;
  std::optional<std::uint32_t> max_tokens;
  std::size_t max_steps = 10;

  static AgentConfig make(std::string name) {
    AgentConfig c;
    c.name = std::move(name);
    return c;
  }

  AgentConfig with_model(std::string m) const { auto c = *this; c.model = std::move(m); return c; }
  AgentConfig with_system_prompt(std::string p) const { auto c = *this; c.system_prompt = std::move(p); return c; }
  // Appends; a name given twice is kept twice.
  AgentConfig with_tool(std::string t) const { auto c = *this; c.tools.push_back(std::move(t)); return c; }
  AgentConfig with_max_steps(std::size_t n) const { auto c = *this; c.max_steps = n; return c; }
  AgentConfig with_max_tokens(std::uint32_t n) const { auto c = *this; c.max_tokens = n; return c; }
  AgentConfig with_temperature(float t) const { auto c = *this; c.temperature = t; return c; }
};

struct AgentError {
  enum class Kind : std::uint8_t { Llm, Tool, MaxSteps, Stopped, Config, Other };

  Kind kind = Kind::Other;
  std::optional<client::BraskError> llm;  // Llm
  std::string name;                       // Tool: the tool's name
  std::string message;                    // Tool, Config, Other
  std::size_t max_steps = 0;              // MaxSteps

  static AgentError llm_error(client::BraskError e) {
    AgentError a;
    a.kind = Kind::Llm;
    a.llm = std::move(e);
    return a;
  }
  static AgentError tool(std::string name, std::string message) {
    AgentError a;
    a.kind = Kind::Tool;
    a.name = std::move(name);
    a.message = std::move(message);
    return a;
  }
  static AgentError max_steps_exceeded(std::size_t limit) {
    AgentError a;
    a.kind = Kind::MaxSteps;
    a.max_steps = limit;
    return a;
  }
  static AgentError stopped() {
    AgentError a;
    a.kind = Kind::Stopped;
    return a;
  }
  static AgentError config(std::string message) {
    AgentError a;
    a.kind = Kind::Config;
    a.message = std::move(message);
    return a;
  }
  static AgentError other(std::string message) {
    AgentError a;
    a.kind = Kind::Other;
    a.message = std::move(message);
    return a;
  }

  // "LLM error: ...", "Tool 'x' error: ...", "Maximum steps (n) exceeded", "Agent was
  // stopped", "Configuration error: ...", or the message itself.
  std::string display() const;
};

}  // namespace corvane::agents
