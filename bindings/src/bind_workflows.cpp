// Registration group 15: workflow and orchestrator records.
#include <string>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "args.hpp"
#include "bind_routing.hpp"
#include "convert.hpp"
#include "corvane/json/value.hpp"
#include "corvane/orchestration/workflow.hpp"
#include "groups.hpp"
#include "value_class.hpp"

namespace corvane::py {

namespace {

using namespace args::literals;
using orchestration::OrchestrationStrategy;
using orchestration::StepStatus;

// Builders copy: no method changes its object, so no borrow flag is needed.
struct PyWorkflowStep { orchestration::WorkflowStep v; };
struct PyWorkflow { orchestration::Workflow v; };
// Each static method below returns a new wrapper around one enum value.
struct PyStepStatus { StepStatus v; };
struct PyOrchestrationStrategy { OrchestrationStrategy v; };
struct PyOrchestratorConfig { orchestration::OrchestratorConfig v; };
// Registered without a constructor here; Python reads its fields through read-only properties.
struct PyOrchestrationResult { orchestration::OrchestrationResult v; };

// The step input is the object's str() read as JSON: 5 -> 5, [1, 2] -> [1, 2],
// '"w"' -> "w"; texts that are no JSON (a bare word, True, a dict's repr) give null.
json::Value input_from(nb::handle h) {
  // str() is applied to every object, strings included: the str 'w' gives the text w, which is no
  // JSON.
  PyObject* s = PyObject_Str(h.ptr());
  if (!s) throw nb::python_error();
  // Holding the new reference releases it even when input_from_text throws, and keeps the text
  // alive while str_view looks at it.
  nb::object hold = nb::steal(s);
  // A float 2.5 gives 2.5; a list of strings prints with single quotes, which JSON does not allow,
  // so it does not parse as an array.
  return orchestration::WorkflowStep::input_from_text(str_view(s));
}

}  // namespace

void register_workflows(nb::module_& m) {
  record_class<PyWorkflowStep>(m, "WorkflowStep",
                               "One step of a workflow: the agent that performs it, the steps it depends on, an "
                               "optional condition and an input. The builder methods return new steps.")
      .def(
          "__init__",
          [](PyWorkflowStep* self, nb::handle id, nb::handle name, nb::handle agent) {
            // id and name are converted in separate statements before the call, so their errors
            // come before any error about agent.
            std::string i = args::str(id, "id");
            std::string n = args::str(name, "name");
            // The step built by WorkflowStep::make is placed into the storage nanobind provides.
            new (self) PyWorkflowStep{orchestration::WorkflowStep::make(std::move(i), std::move(n), args::str(agent, "agent"))};
          },
          "id"_arg, "name"_arg, "agent"_arg)
      .def_prop_ro("id", [](const PyWorkflowStep& self) { return to_py_str(self.v.id); })
      .def_prop_ro("name", [](const PyWorkflowStep& self) { return to_py_str(self.v.name); })
      .def_prop_ro("agent", [](const PyWorkflowStep& self) { return to_py_str(self.v.agent); })
      .def(
          "input",
          [](const PyWorkflowStep& self, nb::handle input) {
            // Parsed before self is copied; the step that input was called on is never changed.
            json::Value v = input_from(input);
            PyWorkflowStep out{self.v};
            out.v.input = std::move(v);
            return out;
          },
          "input"_arg,
          "A new step whose input is str(input) parsed as JSON, or null when that text is not JSON\n"
          "(so 5 gives 5 and '\"w\"' gives \"w\", while a bare word, True, None or a dict give null).")
      .def(
          "condition",
          [](const PyWorkflowStep& self, nb::handle c) {
            PyWorkflowStep out{self.v};
            // Converted after the copy, so a bad argument drops the copy and leaves self as it
            // was; a later call replaces the condition rather than adding to it.
            out.v.condition = args::str(c, "condition");
            return out;
          },
          "condition"_arg, "A new step with the condition replaced.")
      .def(
          "depends_on",
          [](const PyWorkflowStep& self, nb::handle step_id) {
            PyWorkflowStep out{self.v};
            // Appends to the copied list: calling depends_on('a') twice yields ['a', 'a'].
            out.v.depends_on.push_back(args::str(step_id, "step_id"));
            return out;
          },
          "step_id"_arg, "A new step that also depends on `step_id` (duplicates are kept).")
      .def("__repr__", [](const PyWorkflowStep& self) { return self.v.repr(); });

  record_class<PyWorkflow>(m, "Workflow", "A named list of workflow steps. The builder methods return new workflows.")
      .def(
          "__init__",
          [](PyWorkflow* self, nb::handle id, nb::handle name) {
            std::string i = args::str(id, "id");
            new (self) PyWorkflow{orchestration::Workflow::make(std::move(i), args::str(name, "name"))};
          },
          "id"_arg, "name"_arg)
      .def_prop_ro("id", [](const PyWorkflow& self) { return to_py_str(self.v.id); })
      .def_prop_ro("name", [](const PyWorkflow& self) { return to_py_str(self.v.name); })
      .def_prop_ro("steps",
                   [](const PyWorkflow& self) {
                     nb::list out;
                     // Every access builds new wrappers, so using a returned step's builders does
                     // not alter the workflow.
                     for (const auto& s : self.v.steps) out.append(nb::cast(PyWorkflowStep{s}));
                     return out;
                   },
                   "Copies of the steps, in order.")
      .def(
          "step",
          [](const PyWorkflow& self, nb::handle step) {
            // A reference into the argument's wrapper; push_back copies it, so the workflow holds
            // its own step.
            const auto& s = args::instance<PyWorkflowStep>(step, "step", "WorkflowStep").v;
            PyWorkflow out{self.v};
            out.v.steps.push_back(s);
            return out;
          },
          "step"_arg, "A new workflow with a copy of the step appended.")
      .def(
          "max_parallel",
          [](const PyWorkflow& self, nb::handle n) {
            PyWorkflow out{self.v};
            // Converted as an unsigned 64-bit value; errors name the argument 'max', its Python
            // keyword.
            out.v.max_parallel = args::u64(n, "max");
            return out;
          },
          "max"_arg, "A new workflow with the parallelism limit set.")
      .def(
          "timeout_secs",
          [](const PyWorkflow& self, nb::handle n) {
            PyWorkflow out{self.v};
            // Same pattern as max_parallel, with the seconds as an unsigned 64-bit value named
            // 'secs'.
            out.v.timeout_secs = args::u64(n, "secs");
            return out;
          },
          "secs"_arg, "A new workflow with the time limit set.")
      .def("__repr__", [](const PyWorkflow& self) { return self.v.repr(); });

  // No constructor taking arguments is registered here; statuses come from the static methods.
  record_class<PyStepStatus>(m, "OrchestrationStepStatus", "The status of a workflow step.")
      .def_static("pending", [] { return PyStepStatus{StepStatus::Pending}; })
      .def_static("running", [] { return PyStepStatus{StepStatus::Running}; })
      .def_static("completed", [] { return PyStepStatus{StepStatus::Completed}; })
      .def_static("failed", [] { return PyStepStatus{StepStatus::Failed}; })
      .def_static("skipped", [] { return PyStepStatus{StepStatus::Skipped}; })
      .def("__repr__", [](const PyStepStatus& self) {
        // The repr uses the prefix StepStatus:: with the name from step_status_name, not the
        // Python class name.
        return "StepStatus::" + std::string(orchestration::step_status_name(self.v));
      });

  record_class<PyOrchestrationStrategy>(m, "OrchestrationStrategy", "How an orchestrator picks the agent for a request.")
      .def_static("intent_based", [] { return PyOrchestrationStrategy{OrchestrationStrategy::IntentBased}; })
      .def_static("round_robin", [] { return PyOrchestrationStrategy{OrchestrationStrategy::RoundRobin}; })
      .def_static("fixed", [] { return PyOrchestrationStrategy{OrchestrationStrategy::Fixed}; })
      .def_static("adaptive", [] { return PyOrchestrationStrategy{OrchestrationStrategy::Adaptive}; })
      .def("__repr__", [](const PyOrchestrationStrategy& self) {
        // Built the same way as the step status repr, from strategy_name.
        return "OrchestrationStrategy::" + std::string(orchestration::strategy_name(self.v));
      });

  record_class<PyOrchestratorConfig>(m, "OrchestratorConfig",
                                     "Settings of an orchestrator. The builder methods return new configurations.")
      .def(nb::init<>())
      .def(
          "strategy",
          [](const PyOrchestratorConfig& self, nb::handle s) {
            PyOrchestratorConfig out{self.v};
            // Anything but an OrchestrationStrategy wrapper is refused with that type name in the
            // message; the enum value is copied.
            out.v.strategy = args::instance<PyOrchestrationStrategy>(s, "strategy", "OrchestrationStrategy").v;
            return out;
          },
          "strategy"_arg)
      .def(
          "default_agent",
          [](const PyOrchestratorConfig& self, nb::handle a) {
            PyOrchestratorConfig out{self.v};
            // Errors name the argument 'agent', its Python keyword.
            out.v.default_agent = args::str(a, "agent");
            return out;
          },
          "agent"_arg)
      .def(
          "maintain_history",
          [](const PyOrchestratorConfig& self, nb::handle b) {
            PyOrchestratorConfig out{self.v};
            // Converted through args::boolean into the copy's flag, with errors naming 'maintain'.
            out.v.maintain_history = args::boolean(b, "maintain");
            return out;
          },
          "maintain"_arg)
      .def(
          "session_ttl_secs",
          [](const PyOrchestratorConfig& self, nb::handle s) {
            PyOrchestratorConfig out{self.v};
            // A signed 64-bit value here, unlike the unsigned limits of Workflow.
            out.v.session_ttl_secs = args::i64(s, "secs");
            return out;
          },
          "secs"_arg)
      .def(
          "min_routing_confidence",
          [](const PyOrchestratorConfig& self, nb::handle c) {
            // The float is narrowed to 32 bits before with_min_routing_confidence clamps it, so
            // 1.5 ends as 1.0.
            return PyOrchestratorConfig{self.v.with_min_routing_confidence(args::f32(c, "confidence"))};
          },
          "confidence"_arg, "A new configuration with the confidence as a 32-bit float clamped to [0, 1].")
      .def("__repr__", [](const PyOrchestratorConfig& self) { return self.v.repr(); });

  record_class<PyOrchestrationResult>(m, "OrchestrationResult",
                                      "The outcome of one orchestration request: the agent, its answer, the session "
                                      "and how the agent was chosen.")
      .def_prop_ro("agent", [](const PyOrchestrationResult& self) { return to_py_str(self.v.agent); })
      .def_prop_ro("response", [](const PyOrchestrationResult& self) { return to_py_str(self.v.response); })
      .def_prop_ro("session_id", [](const PyOrchestrationResult& self) { return to_py_str(self.v.session_id); })
      .def_prop_ro("routing",
                   [](const PyOrchestrationResult& self) -> nb::object {
                     // routing is optional: when present it is copied into a PyRoutingDecision,
                     // otherwise None is returned.
                     return self.v.routing ? nb::cast(PyRoutingDecision{*self.v.routing}) : nb::none();
                   })
      .def("__repr__", [](const PyOrchestrationResult& self) { return self.v.repr(); });
}

}  // namespace corvane::py
