// ToolCallingAgent: answers a task by alternating model calls and tool executions.
//
// Each step sends the conversation (system prompt first) and the offered tool
// definitions to the model through the asynchronous client. Tool calls in the reply
// run one after another through the agent's own executor and go back to the model as
// tool messages; a reply without tool calls is the answer. Hooks are consulted at
// fixed points (agent start and end, before and after each step, before the model
// request, after the response, before and after each tool call); only an Abort at
// the start, before a step, before the request or before a tool call changes the
// course of a run. Every step is traced with spans on the target
// "corvane::agents::tool_calling" (log.hpp); without a log receiver the spans cost a
// branch each and prompt capture never reads the environment.
//
// Tools and hooks may block their thread (Python ones wait for the interpreter lock),
// so runs belong on a runtime whose threads may block, never on a thread that holds
// that lock while it waits for the run.
//
// Thread-safety: ToolCallingAgent is a plain object with no synchronisation; its
// member coroutines use `*this` until they finish, so the object must outlive them
// and nothing else may touch it meanwhile. SharedAgent is the form for many users: a
// handle to an agent behind one asynchronous lock, which every operation holds for
// its whole length (a run holds it from the first hook to the last); its awaitables
// own the agent jointly, so they may outlive the handle that made them.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "corvane/agents/agent.hpp"
#include "corvane/agents/context.hpp"
#include "corvane/agents/step.hpp"
#include "corvane/client/client.hpp"
#include "corvane/hooks/manager.hpp"
#include "corvane/result.hpp"
#include "corvane/runtime/rwlock.hpp"
#include "corvane/tools/executor.hpp"
#include "corvane/tools/registry.hpp"
#include "corvane/types/chat.hpp"

namespace corvane::agents {

// The log target of the agent's spans.
inline constexpr std::string_view kLogTarget = "corvane::agents::tool_calling";

// True when CORVANE_OTEL_CAPTURE_PROMPTS holds "1", "on", "yes" or "true" (ASCII
// case ignored). Read afresh at every call.
bool capture_prompts_enabled();
// A captured text: unchanged up to 4096 bytes, else its longest prefix of at most
// 4096 bytes ending on a character boundary followed by "…[truncated]".
std::string truncate_for_capture(std::string_view s);

class ToolCallingAgent {
 public:
  // Default configuration, a default context with a generated id, and an executor
  // with its own copy of the registry's tools (arguments validated).
  ToolCallingAgent(client::AsyncClient client, const tools::ToolRegistry& registry);

  // Builders for the construction phase.
  // Installs the configuration and builds a fresh context from it (id = name, step
  // limit and system prompt from the configuration); the old context and its memory
  // are discarded.
  ToolCallingAgent& with_config(AgentConfig config);
  // Sets the prompt in both the configuration and the context.
  ToolCallingAgent& with_system_prompt(std::string prompt);
  // Sets the step limit in both the configuration and the context.
  ToolCallingAgent& with_max_steps(std::size_t max_steps);
  ToolCallingAgent& with_hooks(std::shared_ptr<hooks::HookManager> hooks);

  const AgentConfig& config() const noexcept { return config_; }
  const AgentContext& context() const noexcept { return context_; }
  AgentContext& context() noexcept { return context_; }
  const std::vector<AgentStep>& steps() const noexcept { return steps_; }
  const tools::ToolExecutor& executor() const noexcept { return executor_; }

  // Idle, step count 0, short-term memory emptied unless preserve_history, steps
  // emptied.
  void reset();
  // Empties the recorded steps only.
  void clear_history() { steps_.clear(); }
  void stop() { context_.state = AgentState::Stopped; }

  // One step: model request, then the tool calls of the reply or the answer.
  asio::awaitable<Result<AgentStep, AgentError>> step();
  // The task as a user message, then steps until an answer, an error, an abort or
  // the step limit. The step count is not reset: see reset().
  asio::awaitable<Result<std::string, AgentError>> run(std::string task);
  // `history` appended to the memory in order, then run(task).
  asio::awaitable<Result<std::string, AgentError>> run_with_history(std::string task,
                                                                    std::vector<types::Message> history);

  // The request the next step would send (messages, model, offered tools, options).
  types::ChatCompletionRequest build_request() const;

 private:
  asio::awaitable<Result<std::string, AgentError>> run_loop();
  hooks::HookResult run_hooks(const hooks::HookContext& ctx) const;

  client::AsyncClient client_;
  AgentConfig config_;
  AgentContext context_;
  tools::ToolExecutor executor_;
  std::shared_ptr<hooks::HookManager> hooks_;
  std::vector<AgentStep> steps_;
};

class SharedAgent {
 public:
  explicit SharedAgent(ToolCallingAgent agent);

  // Hold the agent's lock for the whole run. The lock is queued for on the
  // executor the awaitable is started on; the run itself (which blocks its thread
  // in tools and hooks) goes to `work` when given. Callers that order their tasks
  // on one strand pass the strand's inner executor here, so a long tool call does
  // not hold up the strand (and the cancellation of the tasks queued behind it).
  asio::awaitable<Result<std::string, AgentError>> run(std::string task, asio::any_io_executor work = {}) const;
  asio::awaitable<Result<std::string, AgentError>> run_with_history(std::string task,
                                                                    std::vector<types::Message> history,
                                                                    asio::any_io_executor work = {}) const;
  // Runs `f` on the agent under its lock (after any run in progress or queued
  // before). `f` must not block.
  asio::awaitable<void> locked(std::function<void(ToolCallingAgent&)> f) const;

 private:
  struct State {
    explicit State(ToolCallingAgent a) : agent(std::move(a)) {}
    runtime::AsyncRwLock lock;
    ToolCallingAgent agent;
  };
  using StatePtr = std::shared_ptr<State>;

  using Outcome = std::optional<Result<std::string, AgentError>>;
  static asio::awaitable<Result<std::string, AgentError>> do_run(StatePtr s, asio::any_io_executor work,
                                                                 std::string task,
                                                                 std::vector<types::Message> history);
  static asio::awaitable<Outcome> run_locked(StatePtr s, std::string task, std::vector<types::Message> history);
  static asio::awaitable<void> do_locked(StatePtr s, std::function<void(ToolCallingAgent&)> f);

  StatePtr s_;
};

}  // namespace corvane::agents
