// Registration functions of the module, one per registration group. module.cpp calls
// them in the fixed order of its table; each lives in the bind_<subsystem>.cpp file
// of its subsystem.
#pragma once

#include <nanobind/nanobind.h>

namespace corvane::py {

namespace nb = nanobind;

void register_clients(nb::module_& m);       // bind_client.cpp
void register_streaming(nb::module_& m);     // bind_streaming.cpp
void register_chunking(nb::module_& m);      // bind_chunking.cpp
void register_guardrails(nb::module_& m);    // bind_guardrails.cpp
void register_retry(nb::module_& m);         // bind_retry.cpp
void register_tools(nb::module_& m);         // bind_tools.cpp
void register_knowledge(nb::module_& m);     // bind_knowledge.cpp
void register_vectors(nb::module_& m);       // bind_vectors.cpp
void register_hooks(nb::module_& m);         // bind_hooks.cpp
void register_agents(nb::module_& m);        // bind_agents.cpp
void register_mcp(nb::module_& m);           // bind_mcp.cpp
void register_skills(nb::module_& m);        // bind_skills.cpp
void register_prompts(nb::module_& m);       // bind_prompts.cpp
void register_sessions(nb::module_& m);      // bind_orchestration.cpp
void register_pipelines(nb::module_& m);     // bind_pipelines.cpp
void register_images(nb::module_& m);        // bind_images.cpp
void register_telemetry_export(nb::module_& m);  // bind_telemetry.cpp
void register_events(nb::module_& m);        // bind_events.cpp
void register_intent_routing(nb::module_& m);  // bind_routing.cpp
void register_workflows(nb::module_& m);     // bind_workflows.cpp
void register_tracing(nb::module_& m);       // bind_tracing.cpp
void register_conversations(nb::module_& m); // bind_conversations.cpp
void register_approvals(nb::module_& m);     // bind_approvals.cpp
void register_evaluation(nb::module_& m);    // bind_evaluation.cpp
void register_schedules(nb::module_& m);     // bind_schedules.cpp
void register_automation(nb::module_& m);    // bind_automation.cpp

}  // namespace corvane::py
