// Declarative orchestration records: workflows made of steps, the step status, the
// orchestrator's configuration with its routing strategy, and the result record of
// one orchestration request. Applications build and inspect them; nothing in the
// library runs a workflow or applies a configuration.
//
// Thread-safety: plain values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/json/value.hpp"
#include "corvane/orchestration/intent.hpp"

namespace corvane::orchestration {

struct WorkflowStep {
  std::string id;
  std::string name;
  std::string agent;                    // the agent that performs the step
  std::vector<std::string> depends_on;  // in the order added, duplicates kept
  std::optional<std::string> condition;
  json::Value input;                    // null until set
  // Reserved for a runner: a per-step time limit and a retry budget. Nothing sets
  // or reads them yet.
  std::optional<std::uint64_t> timeout_ms;
  std::uint32_t max_retries = 0;

  static WorkflowStep make(std::string id, std::string name, std::string agent);
  // The input given as text: its JSON value when the text is JSON, else null.
  static json::Value input_from_text(std::string_view text);
  // "WorkflowStep(id='a', name='A', agent='x')"
  std::string repr() const;
};

struct Workflow {
  std::string id;
  std::string name;
  std::vector<WorkflowStep> steps;
  std::optional<std::uint64_t> max_parallel;
  std::optional<std::uint64_t> timeout_secs;
  std::optional<std::string> description;  // reserved; nothing sets or reads it

  static Workflow make(std::string id, std::string name);
  // "Workflow(id='w', name='W', steps=2)"
  std::string repr() const;
};

enum class StepStatus { Pending, Running, Completed, Failed, Skipped, Cancelled };
std::string_view step_status_name(StepStatus s);

enum class OrchestrationStrategy { IntentBased, RoundRobin, Fixed, Adaptive };
std::string_view strategy_name(OrchestrationStrategy s);

struct OrchestratorConfig {
  OrchestrationStrategy strategy = OrchestrationStrategy::IntentBased;
  std::optional<std::string> default_agent;
  bool maintain_history = true;
  std::optional<std::int64_t> session_ttl_secs = 3600;
  float min_routing_confidence = 0.5f;
  std::size_t max_history = 50;  // reserved; nothing sets or reads it

  // A copy with the confidence clamped to [0, 1] (NaN kept as NaN).
  OrchestratorConfig with_min_routing_confidence(float c) const;
  // "OrchestratorConfig(strategy=IntentBased)"
  std::string repr() const;
};

struct OrchestrationResult {
  std::string agent;
  std::string response;
  std::string session_id;
  std::optional<orchestration::RoutingDecision> routing;

  // "OrchestrationResult(agent='a', session_id='s')"
  std::string repr() const;
};

}  // namespace corvane::orchestration
