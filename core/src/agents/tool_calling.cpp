/*
 * Runs a chat model in a loop that can call registered tools until it gives a plain answer. run()
 * adds the task as a user message and hands over to run_loop(), which calls step() until a step
 * finishes, fails or the step limit is reached. Each step builds a request from the context's
 * memory, sends it, records tracing spans and, when the reply asks for tools, runs each call and
 * writes the assistant and tool messages back to memory for the next request. Optional hooks
 * observe the run at fixed points and can abort some of them. SharedAgent puts one agent behind an
 * exclusive async lock, so concurrent runs on it happen one at a time.
 */
#include "corvane/agents/tool_calling.hpp"

#include <chrono>
#include <optional>

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>
#include <cstdlib>
#include <unordered_set>
#include <utility>

#include "corvane/json/value.hpp"
#include "corvane/log/log.hpp"
#include "corvane/text/utf8.hpp"

namespace corvane::agents {

namespace {

using Clock = std::chrono::steady_clock;
using log::Field;
using log::Level;
using log::Span;

// Byte limit for captured prompt and completion text. Longer text is cut at a character boundary
// and a marker is added, so the stored value can be slightly longer than this.
constexpr std::size_t kCaptureLimit = 4096;

// Lowercases only the ASCII letters of `a`, so `b` must already be lowercase. Every caller here
// passes a lowercase literal.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

// A negative reading is reported as 0, and the result is rounded down to whole milliseconds.
std::uint64_t elapsed_ms(Clock::time_point start) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  return ns <= 0 ? 0 : static_cast<std::uint64_t>(ns) / 1'000'000u;
}

// The compact JSON array of {"content", "role"} objects captured as gen_ai.prompts.
std::string prompts_json(const std::vector<types::Message>& messages) {
  json::Value arr = json::Value::array();
  for (const auto& m : messages) {
    json::Value o = json::Value::object();
    o["content"] = m.content.value_or(std::string());
    o["role"] = m.role;
    arr.push_back(std::move(o));
  }
  auto dumped = json::dump(arr);
  // Texts that are not UTF-8 cannot be written as JSON; capture is best effort.
  return dumped ? std::move(dumped).value() : std::string("[]");
}

}  // namespace

// Unset means off. Accepted values are "1" and any ASCII casing of on, yes or true, so "TRUE"
// turns capture on while "2" or "enabled" does not.
bool capture_prompts_enabled() {
  const char* v = std::getenv("CORVANE_OTEL_CAPTURE_PROMPTS");
  if (!v) return false;
  const std::string_view s(v);
  return s == "1" || ascii_iequals(s, "on") || ascii_iequals(s, "yes") || ascii_iequals(s, "true");
}

// Text at or under the limit is returned whole. Longer text is cut at the last character boundary
// at or before 4096, so a multi-byte character is never split.
std::string truncate_for_capture(std::string_view s) {
  if (s.size() <= kCaptureLimit) return std::string(s);
  std::string out(s.substr(0, text::floor_char_boundary(s, kCaptureLimit)));
  out += "\xE2\x80\xA6[truncated]";
  return out;
}

// ---- ToolCallingAgent ------------------------------------------------------------

ToolCallingAgent::ToolCallingAgent(client::AsyncClient client, const tools::ToolRegistry& registry)
    : client_(std::move(client)), executor_(registry, true) {
  // Copies the step limit from the default configuration so run_loop() has a bound before any
  // with_* call.
  context_.max_steps = config_.max_steps;
}

// Replaces the whole context, so memory, step count and state start over. Prompts or limits set
// earlier through with_system_prompt or with_max_steps are lost unless the new config carries
// them, so call this first.
ToolCallingAgent& ToolCallingAgent::with_config(AgentConfig config) {
  config_ = std::move(config);
  context_ = AgentContext(config_.name);
  context_.max_steps = config_.max_steps;
  context_.system_prompt = config_.system_prompt;
  return *this;
}

// Keeps the config and the live context in step, because build_request() reads the context while
// with_config() reads the config.
ToolCallingAgent& ToolCallingAgent::with_system_prompt(std::string prompt) {
  config_.system_prompt = prompt;
  context_.system_prompt = std::move(prompt);
  return *this;
}

ToolCallingAgent& ToolCallingAgent::with_max_steps(std::size_t max_steps) {
  config_.max_steps = max_steps;
  context_.max_steps = max_steps;
  return *this;
}

ToolCallingAgent& ToolCallingAgent::with_hooks(std::shared_ptr<hooks::HookManager> hooks) {
  hooks_ = std::move(hooks);
  return *this;
}

// Makes the agent runnable again after a completed or failed run. Without it, run_loop() stops at
// once on a finished state. Short-term memory is cleared only when the context does not preserve
// history.
void ToolCallingAgent::reset() {
  context_.state = AgentState::Idle;
  context_.step_count = 0;
  if (!context_.preserve_history) context_.memory.clear_short_term();
  steps_.clear();
}

// Requires hooks_ to be set. Every caller checks it first.
hooks::HookResult ToolCallingAgent::run_hooks(const hooks::HookContext& ctx) const {
  return hooks_->run(ctx);
}

// Uses the configured model if there is one, otherwise the client's default model.
types::ChatCompletionRequest ToolCallingAgent::build_request() const {
  types::ChatCompletionRequest req(config_.model ? *config_.model : client_.config().default_model,
                                   context_.get_messages());
  std::vector<types::ToolDefinition> defs = executor_.registry().definitions();
  // An empty tool list offers every registered tool. Otherwise only definitions whose names appear
  // in the list are kept, and names that are not registered are ignored.
  if (!config_.tools.empty()) {
    const std::unordered_set<std::string_view> offered(config_.tools.begin(), config_.tools.end());
    std::erase_if(defs, [&](const types::ToolDefinition& d) { return !offered.contains(d.function.name); });
  }
  // When no definition is left, the request carries no tools field at all rather than an empty
  // one.
  if (!defs.empty()) req.tools = std::move(defs);
  req.temperature = config_.temperature;
  req.max_tokens = config_.max_tokens;
  return req;
}

asio::awaitable<Result<AgentStep, AgentError>> ToolCallingAgent::step() {
  const auto start = Clock::now();
  // Taken before the step runs. The counter is raised only by run_loop(), and only for tool-call
  // steps, so a run's final answer shares its number with the step count at that point.
  const std::size_t step_number = context_.step_count;
  Span step_span = Span::open(kLogTarget, Level::Info, "agent.step", [&] {
    return std::vector<Field>{{"agent.name", config_.name},
                              {"agent.step.number", static_cast<std::uint64_t>(step_number)},
                              {"gen_ai.request.model", config_.model.value_or(std::string())}};
  });

  context_.state = AgentState::Thinking;
  types::ChatCompletionRequest req = build_request();
  const std::size_t message_count = req.messages.size();

  if (hooks_) {
    hooks::HookResult r = run_hooks(hooks::llm_request(req.model, message_count));
    // An abort before the request is sent ends the step with nothing added to memory.
    if (r.is_abort()) co_return AgentError::other(r.message());
  }

  Span llm_span = Span::open(
      kLogTarget, Level::Info, "gen_ai.completion",
      [&] {
        return std::vector<Field>{{"gen_ai.system", std::string("orbenai")},
                                  {"gen_ai.request.model", req.model},
                                  {"gen_ai.request.message_count", static_cast<std::uint64_t>(message_count)}};
      },
      &step_span);
  // Prompt capture is decided per request, and only when someone receives the span.
  const bool capture = llm_span.active() && capture_prompts_enabled();
  if (llm_span.active()) {
    if (req.temperature) llm_span.record("gen_ai.request.temperature", static_cast<double>(*req.temperature));
    if (req.max_tokens) llm_span.record("gen_ai.request.max_tokens", static_cast<std::uint64_t>(*req.max_tokens));
    if (capture) llm_span.record("gen_ai.prompts", truncate_for_capture(prompts_json(req.messages)));
  }

  // The request is moved into the call, so `req` must not be read below this point. The message
  // count was saved above for that reason.
  auto call = client_.chat_completions(std::move(req));
  Result<types::ChatCompletion, client::BraskError> reply = co_await std::move(call);
  // A transport or API failure becomes an LLM error, and memory stays unchanged for this step.
  if (!reply) co_return AgentError::llm_error(std::move(reply).error());
  types::ChatCompletion completion = std::move(reply).value();

  if (completion.usage && llm_span.active()) {
    llm_span.record("gen_ai.usage.input_tokens", static_cast<std::uint64_t>(completion.usage->prompt_tokens));
    llm_span.record("gen_ai.usage.output_tokens", static_cast<std::uint64_t>(completion.usage->completion_tokens));
    llm_span.record("gen_ai.usage.total_tokens", static_cast<std::uint64_t>(completion.usage->total_tokens));
  }
  // Token usage is already recorded at this point, but an empty choice list still fails the step.
  // Only the first choice is ever used.
  if (completion.choices.empty()) co_return AgentError::other("No response from LLM");
  types::Message message = std::move(completion.choices.front().message);
  if (llm_span.active()) {
    llm_span.record("gen_ai.response.finish_reasons",
                    completion.choices.front().finish_reason.value_or(std::string()));
    if (capture && message.content) {
      llm_span.record("gen_ai.completion.content", truncate_for_capture(*message.content));
    }
  }

  // A tool_calls field that is present but empty counts as a plain answer.
  const bool has_calls = message.tool_calls && !message.tool_calls->empty();
  if (hooks_) {
    const std::uint64_t prompt_tokens = completion.usage ? completion.usage->prompt_tokens : 0;
    const std::uint64_t completion_tokens = completion.usage ? completion.usage->completion_tokens : 0;
    // The answer to this moment is not acted upon, an Abort included.
    (void)run_hooks(hooks::llm_response(message.content.value_or(std::string()),
                                        has_calls ? message.tool_calls->size() : 0, prompt_tokens,
                                        completion_tokens));
  }

  AgentStep step;
  step.step_number = step_number;
  step.usage = completion.usage;

  if (has_calls) {
    // Copied because the list goes into three places: the assistant message, each loop iteration
    // and the step result.
    std::vector<types::ToolCall> calls = *message.tool_calls;
    types::Message assistant;
    assistant.role = "assistant";
    assistant.content = message.content;
    assistant.tool_calls = calls;
    // The assistant turn with its calls goes into memory first, so the tool messages added below
    // follow the message that requested them.
    context_.memory.add_message(std::move(assistant));
    context_.state = AgentState::ExecutingTool;

    std::vector<types::Message> tool_messages;
    tool_messages.reserve(calls.size());
    // Calls run one after another in the order the model listed them. Each result is a tool
    // message tagged with its call id.
    for (const types::ToolCall& tc : calls) {
      const auto call_start = Clock::now();
      Span tool_span = Span::open(
          kLogTarget, Level::Info, "mcp.tool_call",
          [&] { return std::vector<Field>{{"mcp.tool.name", tc.function.name}, {"mcp.tool.call_id", tc.id}}; },
          &step_span);
      if (hooks_) {
        // Skip answers do not skip: a hook may observe or abort a tool call, not
        // replace it.
        hooks::HookResult r = run_hooks(hooks::tool_call(tc.function.name, tc.function.arguments));
        // An abort here returns at once. Results of earlier calls in this step are discarded, but
        // the assistant message stays in memory.
        if (r.is_abort()) co_return AgentError::other(r.message());
      }
      // Failures arrive as {"error": "<text>"} with the text escaped by the JSON
      // writer, so a tool's error message cannot reshape what the model reads.
      std::string content = executor_.execute_call(tc).to_message_content();
      if (tool_span.active()) {
        tool_span.record("mcp.tool.duration_ms", elapsed_ms(call_start));
        tool_span.record("mcp.tool.result_size_bytes", static_cast<std::uint64_t>(content.size()));
      }
      // The hook receives the rendered message content as a JSON string, not as the parsed tool
      // output.
      if (hooks_) (void)run_hooks(hooks::tool_result(tc.function.name, json::Value(content)));
      tool_messages.push_back(types::Message::tool(tc.id, std::move(content)));
    }
    // Tool messages are written only after every call has run, keeping them together and in call
    // order.
    for (auto& m : tool_messages) context_.memory.add_message(std::move(m));

    // Joins the tool names for the label, for example calls to search and fetch give "search,
    // fetch", which display() shows as "tool_call:search, fetch". The id given is the first
    // call's.
    std::string names;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (i) names += ", ";
      names += calls[i].function.name;
    }
    step.step_type = StepType::tool_call(std::move(names), calls.front().id);
    step.result = StepResult::calls(std::move(calls));
  } else {
    // A reply with no content becomes an empty answer, which still ends the run successfully.
    std::string answer = message.content.value_or(std::string());
    context_.memory.add_message(types::Message::assistant(answer));
    // The Completed state makes a later run_loop() on this agent stop until reset() is called.
    context_.state = AgentState::Completed;
    step.step_type = StepType::of(StepType::Kind::Response);
    step.result = StepResult::done(std::move(answer));
  }
  // The duration covers the whole step, including hooks and tool execution.
  step.duration = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
  // A copy is kept in the step history and another is returned to the caller.
  steps_.push_back(step);
  co_return step;
}

// The agent_start hook can refuse the run before the task enters memory.
asio::awaitable<Result<std::string, AgentError>> ToolCallingAgent::run(std::string task) {
  if (hooks_) {
    hooks::HookResult r = run_hooks(hooks::agent_start(config_.name));
    if (r.is_abort()) co_return AgentError::other(r.message());
  }
  context_.memory.add_message(types::Message::user(std::move(task)));

  auto loop = run_loop();
  Result<std::string, AgentError> outcome = co_await std::move(loop);
  if (hooks_) {
    // The end hook always fires once the loop has been entered. It receives either the answer or
    // the error's display text, plus the final step count.
    const std::string final_text = outcome ? outcome.value() : outcome.error().display();
    (void)run_hooks(hooks::agent_end(config_.name, final_text, context_.step_count));
  }
  co_return outcome;
}

asio::awaitable<Result<std::string, AgentError>> ToolCallingAgent::run_with_history(
    std::string task, std::vector<types::Message> history) {
  // Earlier messages go into memory before the new task, so the task is the last user message the
  // model sees.
  for (auto& m : history) context_.memory.add_message(std::move(m));
  auto r = run(std::move(task));
  co_return co_await std::move(r);
}

asio::awaitable<Result<std::string, AgentError>> ToolCallingAgent::run_loop() {
  for (;;) {
    if (hooks_) {
      // The before_step hook runs even on the iteration that then fails the step-limit check.
      hooks::HookResult r = run_hooks(hooks::before_step(context_.step_count));
      if (r.is_abort()) co_return AgentError::other(r.message());
    }
    // For example, with max_steps 3, three tool-call steps raise the count to 3 and the fourth
    // iteration stops here. A max_steps of 0 fails before any request is sent.
    if (context_.step_count >= context_.max_steps) co_return AgentError::max_steps_exceeded(context_.max_steps);
    // Catches a run started on an agent that has already completed or failed without a reset().
    if (is_finished(context_.state)) co_return AgentError::other("Agent did not produce a response");

    auto next = step();
    Result<AgentStep, AgentError> taken = co_await std::move(next);
    if (!taken) co_return std::move(taken).error();
    AgentStep& s = taken.value();
    // Receives the count from before any increment, matching the number stored in the step.
    if (hooks_) (void)run_hooks(hooks::after_step(context_.step_count, s.step_type.display()));

    switch (s.result.kind) {
      case StepResult::Kind::Done: co_return std::move(s.result.text);
      case StepResult::Kind::NeedsHumanInput: co_return AgentError::other("Human input required but not supported");
      case StepResult::Kind::Error: co_return AgentError::other(std::move(s.result.text));
      case StepResult::Kind::Continue:
      // Only tool-call and continue results go on to another round, so the model sees the tool
      // output in its next request.
      case StepResult::Kind::ToolCalls: ++context_.step_count; break;
    }
  }
}

// ---- SharedAgent ------------------------------------------------------------------

SharedAgent::SharedAgent(ToolCallingAgent agent) : s_(std::make_shared<State>(std::move(agent))) {}

// The returned coroutine holds its own copy of the shared state, so the agent lives until the run
// ends even if this handle is destroyed.
asio::awaitable<Result<std::string, AgentError>> SharedAgent::run(std::string task,
                                                                  asio::any_io_executor work) const {
  return do_run(s_, std::move(work), std::move(task), {});
}

asio::awaitable<Result<std::string, AgentError>> SharedAgent::run_with_history(
    std::string task, std::vector<types::Message> history, asio::any_io_executor work) const {
  return do_run(s_, std::move(work), std::move(task), std::move(history));
}

// `f` runs synchronously under the exclusive lock, so it never overlaps a run on the same agent.
asio::awaitable<void> SharedAgent::locked(std::function<void(ToolCallingAgent&)> f) const {
  return do_locked(s_, std::move(f));
}

asio::awaitable<Result<std::string, AgentError>> SharedAgent::do_run(StatePtr s, asio::any_io_executor work,
                                                                     std::string task,
                                                                     std::vector<types::Message> history) {
  // Queued for at once, on the caller's executor: operations on one agent take the
  // lock in the order they were started.
  auto acquire = s->lock.exclusive();
  runtime::AsyncRwLock::Guard guard = co_await std::move(acquire);
  // Without a work executor, the run happens on the caller's executor while holding the lock.
  if (!work) {
    auto r = s->agent.run_with_history(std::move(task), std::move(history));
    co_return co_await std::move(r);
  }
  // The run goes on as a task of its own (cancelled with this one), so the caller's
  // executor is free while tools and hooks block their thread.
  auto inner = asio::co_spawn(work, run_locked(s, std::move(task), std::move(history)), asio::use_awaitable);
  // The guard lives in this frame and stays held until the spawned task finishes, so the lock
  // covers the whole run.
  Outcome out = co_await std::move(inner);
  co_return std::move(*out);
}

asio::awaitable<SharedAgent::Outcome> SharedAgent::run_locked(StatePtr s, std::string task,
                                                              std::vector<types::Message> history) {
  auto r = s->agent.run_with_history(std::move(task), std::move(history));
  co_return co_await std::move(r);
}

asio::awaitable<void> SharedAgent::do_locked(StatePtr s, std::function<void(ToolCallingAgent&)> f) {
  auto acquire = s->lock.exclusive();
  runtime::AsyncRwLock::Guard guard = co_await std::move(acquire);
  // The lock is released when this coroutine ends, right after `f` returns.
  f(s->agent);
}

}  // namespace corvane::agents
