// Registration group 12: the agent's records (configuration, state, memory, steps)
// and the tool-calling agent.
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/strand.hpp>
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "args.hpp"
#include "async_bridge.hpp"
#include "borrow.hpp"
#include "client_shared.hpp"
#include "convert.hpp"
#include "corvane/agents/agent.hpp"
#include "corvane/agents/context.hpp"
#include "corvane/agents/step.hpp"
#include "corvane/agents/tool_calling.hpp"
#include "errors.hpp"
#include "groups.hpp"
#include "hooks_shared.hpp"
#include "tools_shared.hpp"
#include "value_class.hpp"
#include "wire_convert.hpp"

namespace corvane::py {

namespace {

using namespace args::literals;
using agents::AgentConfig;
using agents::AgentError;
using agents::AgentMemory;
using agents::AgentState;
using agents::AgentStep;
using agents::StepResult;
using agents::StepType;

struct PyAgentConfig {
  AgentConfig v;
};

struct PyAgentState {
  AgentState v;
};

struct PyAgentMemory {
  AgentMemory v;
  BorrowFlag borrow;
};

struct PyStepType {
  StepType v;
};

struct PyStepResult {
  StepResult v;
};

struct PyAgentStep {
  AgentStep v;
};

// The handle never changes (until the garbage collector clears it, see below); the
// agent behind it is guarded by its own asynchronous lock. Every task of one agent
// goes through one strand, so operations queue for the lock in the order Python
// started them.
struct PyToolCallingAgent {
  std::optional<agents::SharedAgent> v;  // empty once cleared by the collector
  // What the agent keeps of Python's, seen from here for the collector: the tools
  // of its executor (the same tool objects) and its hook manager. Neither changes
  // after construction.
  tools::ToolRegistry tools;
  std::shared_ptr<hooks::HookManager> hooks;
  // Every run holds a copy until its coroutine is gone, so a count above one means
  // a run still owns the agent together with this object.
  std::shared_ptr<const int> runs = std::make_shared<const int>(0);
  std::optional<asio::strand<asio::any_io_executor>> strand;
  pid_t pid = 0;  // the process whose shared runtime the strand belongs to

  agents::SharedAgent& agent() {
    if (!v) raise_runtime_error("The agent was cleared by the garbage collector");
    return *v;
  }
  asio::any_io_executor executor() {
    // A forked child starts a fresh shared runtime; the parent's strand would post
    // into a context that no thread of the child runs.
    if (!strand || pid != getpid()) {
      strand.emplace(asio::make_strand(bridge::shared_executor()));
      pid = getpid();
    }
    return *strand;
  }
  // Where a run does its work: the shared runtime itself, not the strand, so the
  // strand only orders the lock requests.
  asio::any_io_executor work_executor() {
    (void)executor();
    return strand->get_inner_executor();
  }
};

nb::object opt_text(const std::optional<std::string>& s) { return s ? nb::object(to_py_str(*s)) : nb::none(); }

// Runs `f` on the agent under its lock, waiting with the interpreter lock released:
// a run in progress may need that lock for its Python tools and hooks.
template <class F>
void with_agent(PyToolCallingAgent& a, F&& f) {
  auto& agent = a.agent();
  auto ex = a.executor();
  bridge::block_on(std::move(ex), agent.locked(std::forward<F>(f)));
}

// The values a run hands back: the answer or the error's text.
using RunOutcome = std::optional<Result<std::string, AgentError>>;

// `hold` is the agent's run count (first, so it is released last).
asio::awaitable<RunOutcome> boxed_run(std::shared_ptr<const int> hold,
                                      asio::awaitable<Result<std::string, AgentError>> op) {
  (void)hold;
  co_return co_await std::move(op);
}

// Garbage-collector support. A Python tool or hook commonly closes over its agent:
// the agent keeps the callable alive through its executor or hook manager, a cycle
// only the collector can break. The references are reported by the same rule as a
// registry's or an executor's: only where this object is their sole owner, since a
// reference also held by another Python object (the ToolRegistry the tools came
// from, the HookManager, another agent) would be counted twice and make the
// collector think a live object unreachable.
//
// A run in flight owns the agent's state jointly with this object (its coroutine on
// the runtime holds the shared state, and calls the tools and hooks without the
// interpreter lock in between): then nothing is reported and nothing cleared, the
// collector sees the callables as alive and the run never finds its tools gone.
// The count is stable while the collector runs: a new run can only start from
// Python, which needs the lock the collector holds; a run ending on a runtime thread
// only lowers the count, and at worst leaves the cycle for the next collection.
// An operation waiting in a synchronous method (with_agent) is not counted: its
// caller holds a reference to the agent, so the agent is not garbage then, and
// what is reported is still read from this object's own copies.
int agent_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  if (!nb::inst_ready(self)) return 0;
  auto* a = nb::inst_ptr<PyToolCallingAgent>(self);
  if (!a->v || a->runs.use_count() != 1) return 0;
  // Each tool three times: this copy, the executor's registry and its prepared
  // schema; the manager twice: this copy and the agent's.
  if (int r = visit_tools(a->tools, 3, visit, arg)) return r;
  return visit_hooks(a->hooks, 2, visit, arg);
}
int agent_clear(PyObject* self) {
  if (!nb::inst_ready(self)) return 0;
  auto* a = nb::inst_ptr<PyToolCallingAgent>(self);
  if (a->runs.use_count() != 1) return 0;
  // No run holds the state: dropping the handle ends the agent here, and with it
  // its references to the tools and the manager.
  a->v.reset();
  a->tools = tools::ToolRegistry();
  a->hooks.reset();
  return 0;
}
PyType_Slot agent_slots[] = {{Py_tp_traverse, (void*)agent_traverse}, {Py_tp_clear, (void*)agent_clear}, {0, nullptr}};

nb::object run_outcome_py(RunOutcome r) {
  if (!r->ok()) raise_runtime_error(r->error().display());
  return to_py_str(r->value());
}

std::vector<types::Message> history_arg(nb::handle h, const char* name) { return messages_from_py(h, name); }

nb::str step_type_text(const StepType& t) { return to_py_str(t.display()); }

}  // namespace

void register_agents(nb::module_& m) {
  // ---- AgentConfig --------------------------------------------------------------
  auto state_cls = record_class<PyAgentState>(m, "AgentState",
                                              "The state of an agent. Made by the static constructors; compares equal "
                                              "to the same state.");
  static constexpr std::pair<const char*, AgentState> kStates[] = {
      {"idle", AgentState::Idle},
      {"thinking", AgentState::Thinking},
      {"executing_tool", AgentState::ExecutingTool},
      {"waiting_for_human", AgentState::WaitingForHuman},
      {"completed", AgentState::Completed},
      {"error", AgentState::Error},
      {"stopped", AgentState::Stopped},
  };
  for (const auto& [name, st] : kStates) {
    const AgentState s = st;
    state_cls.def_static(name, [s] { return PyAgentState{s}; });
  }
  state_cls.def("__str__", [](const PyAgentState& s) { return std::string(agents::state_name(s.v)); })
      .def("__repr__",
           [](const PyAgentState& s) { return "AgentState(" + std::string(agents::state_name(s.v)) + ")"; });
  add_variant_equality(state_cls);

  // ---- AgentMemory --------------------------------------------------------------
  record_class<PyAgentMemory>(m, "AgentMemory",
                              "An agent's memory: the conversation so far (short-term) and named values "
                              "(long-term).")
      .def(nb::init<>())
      .def(
          "add_message",
          [](PyAgentMemory& mem, nb::handle role, nb::handle content) {
            std::string r = args::str(role, "role");
            std::string c = args::str(content, "content");
            auto g = mem.borrow.exclusive();
            if (r == "system") {
              mem.v.add_message(types::Message::system(std::move(c)));
            } else if (r == "assistant") {
              mem.v.add_message(types::Message::assistant(std::move(c)));
            } else {
              mem.v.add_message(types::Message::user(std::move(c)));
            }
          },
          "role"_arg, "content"_arg,
          "Appends a message: \"system\" and \"assistant\" keep their role, any other role is stored as \"user\".")
      .def(
          "messages",
          [](const PyAgentMemory& mem) {
            auto g = mem.borrow.shared();
            nb::list out;
            for (const auto& msg : mem.v.short_term) {
              nb::dict d;
              d["role"] = to_py_str(msg.role);
              d["content"] = to_py_str(msg.content ? *msg.content : std::string());
              out.append(d);
            }
            return out;
          },
          "The short-term messages as dicts with \"role\" and \"content\".")
      .def(
          "message_count",
          [](const PyAgentMemory& mem) {
            auto g = mem.borrow.shared();
            return mem.v.short_term.size();
          })
      .def(
          "remember",
          [](PyAgentMemory& mem, nb::handle key, nb::handle value) {
            std::string k = args::str(key, "key");
            json::Value v = py_to_json(value);
            auto g = mem.borrow.exclusive();
            mem.v.remember(std::move(k), std::move(v));
          },
          "key"_arg, "value"_arg, "Stores (or replaces) a value under `key`, converted to JSON.")
      .def(
          "recall",
          [](const PyAgentMemory& mem, nb::handle key) -> nb::object {
            std::string k = args::str(key, "key");
            auto g = mem.borrow.shared();
            auto v = mem.v.recall(k);
            return v ? json_to_py(*v) : nb::none();
          },
          "key"_arg, "The value stored under `key`, or None.")
      .def(
          "forget",
          [](PyAgentMemory& mem, nb::handle key) {
            std::string k = args::str(key, "key");
            auto g = mem.borrow.exclusive();
            mem.v.forget(k);
          },
          "key"_arg, "Removes `key` (nothing happens when absent).")
      .def(
          "clear_short_term",
          [](PyAgentMemory& mem) {
            auto g = mem.borrow.exclusive();
            mem.v.clear_short_term();
          },
          "Empties the conversation; long-term values stay.")
      .def("__repr__", [](const PyAgentMemory& mem) {
        auto g = mem.borrow.shared();
        return "AgentMemory(messages=" + std::to_string(mem.v.short_term.size()) + ")";
      });

  // ---- StepType, StepResult, AgentStep --------------------------------------------
  using K = StepType::Kind;
  record_class<PyAgentConfig>(m, "AgentConfig",
                              "An agent's configuration: name, offered tools, system prompt, model, sampling "
                              "options and step limit. Builders return modified copies.")
      .def(
          "__init__",
          [](PyAgentConfig* self, nb::handle name) { new (self) PyAgentConfig{AgentConfig::make(args::str(name, "name"))}; },
          "name"_arg)
      .def_prop_ro("name", [](const PyAgentConfig& c) { return to_py_str(c.v.name); })
      .def_prop_ro("model", [](const PyAgentConfig& c) { return opt_text(c.v.model); })
      .def_prop_ro("tools",
                   [](const PyAgentConfig& c) {
                     nb::list out;
                     for (const auto& t : c.v.tools) out.append(to_py_str(t));
                     return out;
                   })
      .def_prop_ro("max_steps", [](const PyAgentConfig& c) { return c.v.max_steps; })
      .def_prop_ro("system_prompt", [](const PyAgentConfig& c) { return opt_text(c.v.system_prompt); })
      .def(
          "with_tool",
          [](const PyAgentConfig& c, nb::handle t) { return PyAgentConfig{c.v.with_tool(args::str(t, "tool_name"))}; },
          "tool_name"_arg, "A copy with the tool name appended to the offered tools (duplicates kept).")
      .def(
          "with_model",
          [](const PyAgentConfig& c, nb::handle model) { return PyAgentConfig{c.v.with_model(args::str(model, "model"))}; },
          "model"_arg, "A copy using this model.")
      .def(
          "with_system_prompt",
          [](const PyAgentConfig& c, nb::handle p) {
            return PyAgentConfig{c.v.with_system_prompt(args::str(p, "prompt"))};
          },
          "prompt"_arg, "A copy with this system prompt.")
      .def(
          "with_max_steps",
          [](const PyAgentConfig& c, nb::handle n) {
            return PyAgentConfig{c.v.with_max_steps(static_cast<std::size_t>(args::u64(n, "max_steps")))};
          },
          "max_steps"_arg, "A copy with this step limit.")
      .def(
          "with_max_tokens",
          [](const PyAgentConfig& c, nb::handle n) { return PyAgentConfig{c.v.with_max_tokens(args::u32(n, "max_tokens"))}; },
          "max_tokens"_arg, "A copy sending this max_tokens with each request.")
      .def(
          "with_temperature",
          [](const PyAgentConfig& c, nb::handle t) {
            return PyAgentConfig{c.v.with_temperature(args::f32(t, "temperature"))};
          },
          "temperature"_arg, "A copy sending this temperature (stored as a 32-bit float) with each request.")
      .def("__repr__", [](const PyAgentConfig& c) {
        return "AgentConfig(name=" + single_quoted(c.v.name) + ", max_steps=" + std::to_string(c.v.max_steps) + ")";
      });

  // ---- AgentState ---------------------------------------------------------------
  record_class<PyStepType>(m, "StepType", "What kind of step an agent took.")
      .def("__str__", [](const PyStepType& t) { return step_type_text(t.v); })
      .def("__repr__", [](const PyStepType& t) { return "StepType(" + t.v.display() + ")"; })
      .def("is_think", [](const PyStepType& t) { return t.v.kind == K::Think; })
      .def("is_tool_call", [](const PyStepType& t) { return t.v.kind == K::ToolCall; })
      .def("is_tool_result", [](const PyStepType& t) { return t.v.kind == K::ToolResult; })
      .def("is_response", [](const PyStepType& t) { return t.v.kind == K::Response; })
      .def("is_error", [](const PyStepType& t) { return t.v.kind == K::Error; })
      .def(
          "tool_name",
          [](const PyStepType& t) -> nb::object {
            if (t.v.kind == K::ToolCall || t.v.kind == K::ToolResult) return to_py_str(t.v.name);
            return nb::none();
          },
          "The tool name(s) of a tool_call or tool_result step, else None.");

  using R = StepResult::Kind;
  record_class<PyStepResult>(m, "StepResult", "What came of a step: an answer, tool calls, an error or more to do.")
      .def("is_done", [](const PyStepResult& r) { return r.v.kind == R::Done; })
      .def("has_tool_calls", [](const PyStepResult& r) { return r.v.kind == R::ToolCalls; })
      .def("is_error", [](const PyStepResult& r) { return r.v.kind == R::Error; })
      .def(
          "response",
          [](const PyStepResult& r) -> nb::object { return r.v.kind == R::Done ? nb::object(to_py_str(r.v.text)) : nb::none(); },
          "The answer of a Done result, else None.")
      .def(
          "error_message",
          [](const PyStepResult& r) -> nb::object {
            return r.v.kind == R::Error ? nb::object(to_py_str(r.v.text)) : nb::none();
          },
          "The message of an Error result, else None.")
      .def("__repr__", [](const PyStepResult& r) {
        switch (r.v.kind) {
          case R::Done: return std::string("StepResult(Done)");
          case R::ToolCalls: return std::string("StepResult(ToolCalls)");
          case R::Error: return std::string("StepResult(Error)");
          case R::Continue:
          case R::NeedsHumanInput: break;
        }
        return std::string("StepResult(Continue)");
      });

  record_class<PyAgentStep>(m, "AgentStep", "The record of one step: number, type, result, duration and usage.")
      .def_prop_ro("step_number", [](const PyAgentStep& s) { return s.v.step_number; })
      .def_prop_ro("step_type", [](const PyAgentStep& s) { return PyStepType{s.v.step_type}; })
      .def_prop_ro("result", [](const PyAgentStep& s) { return PyStepResult{s.v.result}; })
      .def_prop_ro("duration_ms", [](const PyAgentStep& s) { return s.v.duration_ms(); })
      .def_prop_ro("prompt_tokens",
                   [](const PyAgentStep& s) -> nb::object {
                     return s.v.usage ? nb::object(nb::int_(s.v.usage->prompt_tokens)) : nb::none();
                   })
      .def_prop_ro("completion_tokens",
                   [](const PyAgentStep& s) -> nb::object {
                     return s.v.usage ? nb::object(nb::int_(s.v.usage->completion_tokens)) : nb::none();
                   })
      .def_prop_ro("total_tokens",
                   [](const PyAgentStep& s) -> nb::object {
                     return s.v.usage ? nb::object(nb::int_(s.v.usage->total_tokens)) : nb::none();
                   })
      .def("__repr__", [](const PyAgentStep& s) {
        return "AgentStep(step=" + std::to_string(s.v.step_number) + ", type=" + s.v.step_type.display() +
               ", duration_ms=" + std::to_string(s.v.duration_ms()) + ")";
      });

  // ---- ToolCallingAgent -----------------------------------------------------------
  nb::class_<PyToolCallingAgent>(
      m, "ToolCallingAgent",
      "Answers a task by alternating model calls and tool executions under ordered hooks. Every method takes the "
      "agent's lock: runs never overlap, and the synchronous methods wait for a run in progress to end.",
      nb::is_final(), nb::type_slots(agent_slots))
      .def(
          "__init__",
          [](PyToolCallingAgent* self, nb::handle client, nb::handle tools, nb::handle config, nb::handle system_prompt,
             nb::handle max_steps, nb::handle hooks, nb::handle preserve_history) {
            const auto& c = args::instance<PyAsyncClient>(client, "client", "AsyncBraskClient");
            auto& reg = args::instance<PyToolRegistry>(tools, "tools", "ToolRegistry");
            std::optional<AgentConfig> cfg;
            if (args::given(config)) cfg = args::instance<PyAgentConfig>(config, "config", "AgentConfig").v;
            auto prompt = args::opt_str(system_prompt, "system_prompt");
            auto steps = args::opt_u64(max_steps, "max_steps");
            std::shared_ptr<hooks::HookManager> mgr;
            if (args::given(hooks)) mgr = args::instance<PyHookManager>(hooks, "hooks", "HookManager").v;
            auto preserve = args::opt_bool(preserve_history, "preserve_history");

            std::optional<agents::ToolCallingAgent> agent;
            tools::ToolRegistry own;
            {
              auto g = reg.borrow.shared();
              agent.emplace(c.v, reg.v);
              own = reg.v;
            }
            std::shared_ptr<hooks::HookManager> own_hooks = mgr;
            if (cfg) agent->with_config(std::move(*cfg));
            if (prompt) agent->with_system_prompt(std::move(*prompt));
            if (steps) agent->with_max_steps(static_cast<std::size_t>(*steps));
            if (mgr) agent->with_hooks(std::move(mgr));
            if (preserve) agent->context().preserve_history = *preserve;
            new (self) PyToolCallingAgent{agents::SharedAgent(std::move(*agent)), std::move(own), std::move(own_hooks),
                                          std::make_shared<const int>(0), std::nullopt, 0};
          },
          "client"_arg, "tools"_arg, "config"_arg = nb::none(), "system_prompt"_arg = nb::none(),
          "max_steps"_arg = nb::none(), "hooks"_arg = nb::none(), "preserve_history"_arg = nb::none())
      .def(
          "run",
          [](PyToolCallingAgent& a, nb::handle input) {
            std::string task = args::str(input, "input");
            auto& agent = a.agent();
            auto ex = a.executor();
            return bridge::spawn(boxed_run(a.runs, agent.run(std::move(task), a.work_executor())), &run_outcome_py,
                                 std::move(ex));
          },
          "input"_arg,
          "Runs the agent on a task; resolves to the final answer. Failures raise RuntimeError with the agent "
          "error's text.")
      .def(
          "run_with_history",
          [](PyToolCallingAgent& a, nb::handle input, nb::handle history) {
            std::string task = args::str(input, "input");
            auto msgs = history_arg(history, "history");
            auto& agent = a.agent();
            auto ex = a.executor();
            return bridge::spawn(
                boxed_run(a.runs, agent.run_with_history(std::move(task), std::move(msgs), a.work_executor())),
                &run_outcome_py, std::move(ex));
          },
          "input"_arg, "history"_arg, "As run(), with these message dicts added to the memory before the task.")
      .def(
          "name",
          [](PyToolCallingAgent& a) {
            std::string out;
            with_agent(a, [&](agents::ToolCallingAgent& ag) { out = ag.config().name; });
            return to_py_str(out);
          },
          "The configured name.")
      .def(
          "state",
          [](PyToolCallingAgent& a) {
            AgentState out{};
            with_agent(a, [&](agents::ToolCallingAgent& ag) { out = ag.context().state; });
            return PyAgentState{out};
          },
          "The current state.")
      .def(
          "config",
          [](PyToolCallingAgent& a) {
            AgentConfig out;
            with_agent(a, [&](agents::ToolCallingAgent& ag) { out = ag.config(); });
            return PyAgentConfig{std::move(out)};
          },
          "A copy of the configuration.")
      .def(
          "history",
          [](PyToolCallingAgent& a) {
            std::vector<AgentStep> out;
            with_agent(a, [&](agents::ToolCallingAgent& ag) { out = ag.steps(); });
            nb::list l;
            for (auto& s : out) l.append(nb::cast(PyAgentStep{std::move(s)}));
            return l;
          },
          "Copies of the steps taken since the last clear.")
      .def(
          "conversation_messages",
          [](PyToolCallingAgent& a) {
            std::vector<types::Message> out;
            with_agent(a, [&](agents::ToolCallingAgent& ag) { out = ag.context().memory.short_term; });
            nb::list l;
            for (const auto& msg : out) {
              nb::dict d;
              d["role"] = to_py_str(msg.role);
              d["content"] = opt_text(msg.content);
              l.append(d);
            }
            return l;
          },
          "The short-term memory as dicts with \"role\" and \"content\" (None when the message has none).")
      .def(
          "load_history",
          [](PyToolCallingAgent& a, nb::handle history) {
            auto msgs = history_arg(history, "history");
            with_agent(a, [&](agents::ToolCallingAgent& ag) {
              for (auto& msg : msgs) ag.context().memory.add_message(std::move(msg));
            });
          },
          "history"_arg, "Appends these message dicts to the memory.")
      .def(
          "clear_history", [](PyToolCallingAgent& a) { with_agent(a, [](agents::ToolCallingAgent& ag) { ag.clear_history(); }); },
          "Forgets the recorded steps; the conversation stays.")
      .def(
          "reset", [](PyToolCallingAgent& a) { with_agent(a, [](agents::ToolCallingAgent& ag) { ag.reset(); }); },
          "Idle again with step count 0 and no recorded steps; the conversation is emptied unless history is "
          "preserved.")
      .def(
          "stop", [](PyToolCallingAgent& a) { with_agent(a, [](agents::ToolCallingAgent& ag) { ag.stop(); }); },
          "Marks the agent stopped (after any run in progress); a later run fails until reset().")
      .def(
          "set_preserve_history",
          [](PyToolCallingAgent& a, nb::handle preserve) {
            const bool p = args::boolean(preserve, "preserve");
            with_agent(a, [p](agents::ToolCallingAgent& ag) { ag.context().preserve_history = p; });
          },
          "preserve"_arg, "Whether reset() keeps the conversation.")
      .def("__repr__", [](PyToolCallingAgent& a) {
        std::string name;
        AgentState st{};
        with_agent(a, [&](agents::ToolCallingAgent& ag) {
          name = ag.config().name;
          st = ag.context().state;
        });
        return "ToolCallingAgent(name=" + single_quoted(name) + ", state=" + std::string(agents::state_name(st)) + ")";
      });
}

}  // namespace corvane::py
