// What a hook sees (HookContext) and what it answers (HookResult), and the Hook
// interface itself.
//
// How the agent uses it: build a context with one of the constructors of
// manager.hpp (agent_start, before_step, llm_request, tool_call, ...), pass it to
// HookManager::run and act on the answer: should_skip() -> skip the operation
// (value() holds the replacement for SkipWith), is_abort() -> end the run with
// message(), otherwise go on.
//
// Thread-safety: contexts and results are plain values. Hooks must be callable
// from any thread at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/json/value.hpp"

namespace corvane::hooks {

enum class HookEvent : std::uint8_t {
  BeforeAgentStart,
  AfterAgentEnd,
  BeforeAgentStep,
  AfterAgentStep,
  BeforeToolCall,
  AfterToolCall,
  BeforeLlmRequest,
  AfterLlmResponse,
  BeforeKnowledgeSearch,
  AfterKnowledgeSearch,
};

// "before_agent_start", ...
std::string_view to_string(HookEvent e);

struct HookContext {
  HookEvent event = HookEvent::BeforeAgentStart;
  json::Value data;  // null unless a constructor set an object
  std::optional<std::string> correlation_id;

  static HookContext make(HookEvent event) {
    HookContext c;
    c.event = event;
    return c;
  }
  // The member `key` of data when data is an object and the member is text.
  std::optional<std::string> get_str(std::string_view key) const;
};

class HookResult {
 public:
  enum class Kind : std::uint8_t { Continue, ContinueWith, Skip, SkipWith, Abort };

  static HookResult continue_() { return HookResult(Kind::Continue); }
  static HookResult continue_with(json::Value v) { return HookResult(Kind::ContinueWith, std::move(v)); }
  static HookResult skip() { return HookResult(Kind::Skip); }
  static HookResult skip_with(json::Value v) { return HookResult(Kind::SkipWith, std::move(v)); }
  static HookResult abort(std::string message) {
    HookResult r(Kind::Abort);
    r.message_ = std::move(message);
    return r;
  }

  HookResult() = default;
  Kind kind() const { return kind_; }
  bool should_continue() const { return kind_ == Kind::Continue || kind_ == Kind::ContinueWith; }
  bool should_skip() const { return kind_ == Kind::Skip || kind_ == Kind::SkipWith; }
  bool is_abort() const { return kind_ == Kind::Abort; }
  // The payload of ContinueWith / SkipWith (null otherwise).
  const json::Value& value() const { return value_; }
  // The Abort message (empty otherwise).
  const std::string& message() const { return message_; }
  // "HookResult::Continue", "HookResult::Skip", "HookResult::Abort(message)".
  std::string repr() const;

 private:
  explicit HookResult(Kind k, json::Value v = {}) : kind_(k), value_(std::move(v)) {}
  Kind kind_ = Kind::Continue;
  json::Value value_;
  std::string message_;
};

// A hook. The manager calls only name(), priority() and on_event(); the default
// on_event dispatches to the per-event handlers, which all answer Continue.
class Hook {
 public:
  virtual ~Hook() = default;
  virtual const std::string& name() const = 0;
  virtual std::int32_t priority() const { return 100; }  // lower runs first

  virtual HookResult on_before_agent_start(const HookContext&) { return HookResult::continue_(); }
  virtual HookResult on_after_agent_end(const HookContext&) { return HookResult::continue_(); }
  virtual HookResult on_before_agent_step(const HookContext&) { return HookResult::continue_(); }
  virtual HookResult on_after_agent_step(const HookContext&) { return HookResult::continue_(); }
  virtual HookResult on_before_tool_call(const HookContext&) { return HookResult::continue_(); }
  virtual HookResult on_after_tool_call(const HookContext&) { return HookResult::continue_(); }
  virtual HookResult on_before_llm_request(const HookContext&) { return HookResult::continue_(); }
  virtual HookResult on_after_llm_response(const HookContext&) { return HookResult::continue_(); }
  virtual HookResult on_before_knowledge_search(const HookContext&) { return HookResult::continue_(); }
  virtual HookResult on_after_knowledge_search(const HookContext&) { return HookResult::continue_(); }

  virtual HookResult on_event(const HookContext& ctx);
};

}  // namespace corvane::hooks
