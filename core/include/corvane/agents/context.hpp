// What an agent knows while it works: its state, its memory of the conversation and
// its per-agent context (id, step count, limit, system prompt).
//
// Generated agent ids read "agent_" + Unix time in milliseconds (lowercase hex) + "_"
// + the low 16 bits of a process-wide counter as four hex digits; the counter is
// shared by every id the process makes, so two ids of the same millisecond differ in
// the suffix (until 65 536 ids later).
//
// Thread-safety: plain values; generate_agent_id may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/json/value.hpp"
#include "corvane/types/chat.hpp"

namespace corvane::agents {

// In this order; the first four can still take a step, the last three are finished.
enum class AgentState : std::uint8_t { Idle, Thinking, ExecutingTool, WaitingForHuman, Completed, Error, Stopped };

std::string_view state_name(AgentState s) noexcept;
inline bool is_finished(AgentState s) noexcept {
  return s == AgentState::Completed || s == AgentState::Error || s == AgentState::Stopped;
}

struct AgentMemory {
  std::vector<types::Message> short_term;  // the conversation so far, unbounded
  json::Map long_term;

  void add_message(types::Message m) { short_term.push_back(std::move(m)); }
  void clear_short_term() { short_term.clear(); }
  void remember(std::string key, json::Value value) { long_term.insert_or_assign(std::move(key), std::move(value)); }
  std::optional<json::Value> recall(std::string_view key) const;
  void forget(std::string_view key);
};

// "agent_<ms hex>_<counter hex, 4 digits>".
std::string generate_agent_id();
// The same from given readings (the formatting alone, for tests).
std::string format_agent_id(std::uint64_t unix_millis, std::uint64_t counter);

struct AgentContext {
  std::string agent_id;
  AgentMemory memory;
  std::optional<std::string> system_prompt;
  std::size_t step_count = 0;
  std::size_t max_steps = 10;
  bool preserve_history = false;
  AgentState state = AgentState::Idle;

  // A default context with a generated id.
  AgentContext() : agent_id(generate_agent_id()) {}
  // A context whose id is `id` (an agent's configured name).
  explicit AgentContext(std::string id) : agent_id(std::move(id)) {}

  // The system prompt (when present) as a system message, then copies of the
  // short-term memory in order.
  std::vector<types::Message> get_messages() const;
};

}  // namespace corvane::agents
