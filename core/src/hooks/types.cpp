/*
 * Maps hook events and results to text and routes an incoming event to the matching hook handler.
 * `to_string` and `HookResult::repr` produce fixed names for logging and diagnostics.
 * `Hook::on_event` switches on the context's event and calls the matching `on_*` virtual, so
 * subclasses override only the events they care about. `HookContext::get_str` gives a string
 * lookup into the context's JSON payload that fails softly instead of throwing.
 */
#include "corvane/hooks/types.hpp"

namespace corvane::hooks {

std::string_view to_string(HookEvent e) {
  switch (e) {
    case HookEvent::BeforeAgentStart: return "before_agent_start";
    case HookEvent::AfterAgentEnd: return "after_agent_end";
    case HookEvent::BeforeAgentStep: return "before_agent_step";
    case HookEvent::AfterAgentStep: return "after_agent_step";
    case HookEvent::BeforeToolCall: return "before_tool_call";
    case HookEvent::AfterToolCall: return "after_tool_call";
    case HookEvent::BeforeLlmRequest: return "before_llm_request";
    case HookEvent::AfterLlmResponse: return "after_llm_response";
    case HookEvent::BeforeKnowledgeSearch: return "before_knowledge_search";
    case HookEvent::AfterKnowledgeSearch: return "after_knowledge_search";
  }
  // Reached only for a value outside the listed enumerators; it falls back to the first event's
  // name instead of returning an empty view.
  return "before_agent_start";
}

// Returns nullopt when the payload is not an object, the key is absent, or the value is not a
// string, so a number stored under the key reads as absent.
std::optional<std::string> HookContext::get_str(std::string_view key) const {
  if (!data.is_object()) return std::nullopt;
  const auto& obj = data.get_ref<const json::Value::object_t&>();
  auto it = obj.find(std::string(key));
  if (it == obj.end() || !it->second.is_string()) return std::nullopt;
  return it->second.get<std::string>();
}

std::string HookResult::repr() const {
  switch (kind_) {
    case Kind::Continue:
    // The "With" variants print like their plain forms; whatever they carry is left out of the
    // text.
    case Kind::ContinueWith: return "HookResult::Continue";
    case Kind::Skip:
    case Kind::SkipWith: return "HookResult::Skip";
    case Kind::Abort: return "HookResult::Abort(" + message_ + ")";
  }
  return "HookResult::Continue";
}

HookResult Hook::on_event(const HookContext& ctx) {
  switch (ctx.event) {
    case HookEvent::BeforeAgentStart: return on_before_agent_start(ctx);
    case HookEvent::AfterAgentEnd: return on_after_agent_end(ctx);
    case HookEvent::BeforeAgentStep: return on_before_agent_step(ctx);
    case HookEvent::AfterAgentStep: return on_after_agent_step(ctx);
    case HookEvent::BeforeToolCall: return on_before_tool_call(ctx);
    case HookEvent::AfterToolCall: return on_after_tool_call(ctx);
    case HookEvent::BeforeLlmRequest: return on_before_llm_request(ctx);
    case HookEvent::AfterLlmResponse: return on_after_llm_response(ctx);
    case HookEvent::BeforeKnowledgeSearch: return on_before_knowledge_search(ctx);
    case HookEvent::AfterKnowledgeSearch: return on_after_knowledge_search(ctx);
  }
  // Reached only for an unlisted event value; such an event is let through rather than skipped or
  // aborted.
  return HookResult::continue_();
}

}  // namespace corvane::hooks
