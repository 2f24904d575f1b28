/*
 * Helpers for agent state: state names, long-term memory lookup and removal, agent ids built from
 * the wall clock plus a process-wide counter, and the message list sent to the model.
 */
#include "corvane/agents/context.hpp"

#include <atomic>
#include <cstdio>

#include "corvane/runtime/clock.hpp"

namespace corvane::agents {

namespace {
// Shared by every generate_agent_id call; only the uniqueness of each fetched value matters, so
// relaxed ordering is enough.
std::atomic<std::uint64_t> g_id_counter{0};
}  // namespace

std::string_view state_name(AgentState s) noexcept {
  switch (s) {
    case AgentState::Idle: return "idle";
    case AgentState::Thinking: return "thinking";
    case AgentState::ExecutingTool: return "executing_tool";
    case AgentState::WaitingForHuman: return "waiting_for_human";
    case AgentState::Completed: return "completed";
    case AgentState::Error: return "error";
    case AgentState::Stopped: return "stopped";
  }
  // Fallback for a value outside the named states.
  return "idle";
}

// Returns a copy of the stored value, or nullopt when the key is absent.
std::optional<json::Value> AgentMemory::recall(std::string_view key) const {
  auto it = long_term.find(key);
  if (it == long_term.end()) return std::nullopt;
  return it->second;
}

// A missing key is a no-op.
void AgentMemory::forget(std::string_view key) {
  auto it = long_term.find(key);
  if (it != long_term.end()) long_term.erase(it);
}

// Only the counter's low 16 bits are used. For example, millis 255 and counter 0x12345 give
// "agent_ff_2345"; the longest id is 27 characters, well inside the buffer.
std::string format_agent_id(std::uint64_t unix_millis, std::uint64_t counter) {
  char buf[48];
  const int n = std::snprintf(buf, sizeof buf, "agent_%llx_%04llx", static_cast<unsigned long long>(unix_millis),
                              static_cast<unsigned long long>(counter & 0xFFFFu));
  return std::string(buf, static_cast<std::size_t>(n));
}

std::string generate_agent_id() {
  const std::uint64_t ms = runtime::unix_millis();
  return format_agent_id(ms, g_id_counter.fetch_add(1, std::memory_order_relaxed));
}

// The system prompt, when set, comes first, followed by the short-term messages in their stored
// order.
std::vector<types::Message> AgentContext::get_messages() const {
  std::vector<types::Message> out;
  out.reserve(memory.short_term.size() + (system_prompt ? 1 : 0));
  if (system_prompt) out.push_back(types::Message::system(*system_prompt));
  out.insert(out.end(), memory.short_term.begin(), memory.short_term.end());
  return out;
}

}  // namespace corvane::agents
