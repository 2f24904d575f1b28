/*
 * Holds the factory functions, debug text and enum names for workflow steps, workflows,
 * orchestrator configs and orchestration results. The repr functions put each text field in single
 * quotes through sq, which does no escaping, so a quote inside a value appears as is. Both
 * enum-name functions fall back to the first enumerator's name.
 */
#include "corvane/orchestration/workflow.hpp"

namespace corvane::orchestration {

namespace {
// Wraps the text in single quotes, for example "a" becomes 'a'.
std::string sq(std::string_view s) {
  std::string out = "'";
  out += s;
  out += '\'';
  return out;
}
}  // namespace

WorkflowStep WorkflowStep::make(std::string id, std::string name, std::string agent) {
  WorkflowStep s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.agent = std::move(agent);
  return s;
}

// A parse failure gives JSON null rather than an error, so a caller cannot tell invalid text apart
// from the literal null.
json::Value WorkflowStep::input_from_text(std::string_view text) {
  auto parsed = json::parse(text);
  return parsed ? std::move(parsed.value()) : json::Value(nullptr);
}

std::string WorkflowStep::repr() const {
  return "WorkflowStep(id=" + sq(id) + ", name=" + sq(name) + ", agent=" + sq(agent) + ")";
}

Workflow Workflow::make(std::string id, std::string name) {
  Workflow w;
  w.id = std::move(id);
  w.name = std::move(name);
  return w;
}

std::string Workflow::repr() const {
  // Workflow repr shows only the number of steps, for example "steps=3", and never the steps
  // themselves.
  return "Workflow(id=" + sq(id) + ", name=" + sq(name) + ", steps=" + std::to_string(steps.size()) + ")";
}

std::string_view step_status_name(StepStatus s) {
  switch (s) {
    case StepStatus::Pending: return "Pending";
    case StepStatus::Running: return "Running";
    case StepStatus::Completed: return "Completed";
    case StepStatus::Failed: return "Failed";
    case StepStatus::Skipped: return "Skipped";
    case StepStatus::Cancelled: return "Cancelled";
  }
  // Reached only for a value outside the listed enumerators, such as one cast from an integer.
  return "Pending";
}

std::string_view strategy_name(OrchestrationStrategy s) {
  switch (s) {
    case OrchestrationStrategy::IntentBased: return "IntentBased";
    case OrchestrationStrategy::RoundRobin: return "RoundRobin";
    case OrchestrationStrategy::Fixed: return "Fixed";
    case OrchestrationStrategy::Adaptive: return "Adaptive";
  }
  return "IntentBased";
}

// Returns a changed copy with the confidence passed through clamp_unit, leaving this config as it
// was.
OrchestratorConfig OrchestratorConfig::with_min_routing_confidence(float c) const {
  OrchestratorConfig out = *this;
  out.min_routing_confidence = orchestration::clamp_unit(c);
  return out;
}

std::string OrchestratorConfig::repr() const {
  return "OrchestratorConfig(strategy=" + std::string(strategy_name(strategy)) + ")";
}

std::string OrchestrationResult::repr() const {
  return "OrchestrationResult(agent=" + sq(agent) + ", session_id=" + sq(session_id) + ")";
}

}  // namespace corvane::orchestration
