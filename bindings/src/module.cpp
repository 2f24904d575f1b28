// The extension module `corvane`.
//
// Importing the module registers every class and function in one fixed order and
// does nothing else: no runtime, no thread, no file. The order is part of the
// module's contract (it is what dir() and introspection tools see first), so it is
// kept in one table; groups whose subsystem is not built yet hold an empty slot.
#include <array>
#include <cstddef>

#include <nanobind/nanobind.h>

#include "groups.hpp"

namespace nb = nanobind;

namespace {

using RegisterGroup = void (*)(nb::module_&);

struct Group {
  const char* subsystem;
  RegisterGroup fn;
};

constexpr std::array<Group, 26> kGroups{{
    {"clients", corvane::py::register_clients},             // 1
    {"telemetry export", corvane::py::register_telemetry_export},  // 2
    {"streaming", corvane::py::register_streaming},         // 3
    {"chunking", corvane::py::register_chunking},           // 4
    {"guardrails", corvane::py::register_guardrails},       // 5
    {"retry", corvane::py::register_retry},                 // 6
    {"tools", corvane::py::register_tools},                 // 7
    {"knowledge", corvane::py::register_knowledge},         // 8
    {"vectors", corvane::py::register_vectors},             // 9
    {"events", corvane::py::register_events},               // 10
    {"hooks", corvane::py::register_hooks},                 // 11
    {"agents", corvane::py::register_agents},               // 12
    {"intent routing", corvane::py::register_intent_routing},  // 13
    {"sessions", corvane::py::register_sessions},           // 14
    {"workflows", corvane::py::register_workflows},         // 15
    {"mcp", corvane::py::register_mcp},                     // 16
    {"tracing and metrics", corvane::py::register_tracing}, // 17
    {"conversations", corvane::py::register_conversations}, // 18
    {"approvals", corvane::py::register_approvals},         // 19
    {"evaluation", corvane::py::register_evaluation},       // 20
    {"schedules", corvane::py::register_schedules},         // 21
    {"skills", corvane::py::register_skills},               // 22
    {"pipelines", corvane::py::register_pipelines},         // 23
    {"images", corvane::py::register_images},               // 24
    {"prompts", corvane::py::register_prompts},             // 25
    {"automation", corvane::py::register_automation},       // 26
}};

}  // namespace

NB_MODULE(corvane, m) {
  m.doc() = "corvane - High-performance Python bindings for LLM completions";
  // A failing group raises out of here and the import fails with its exception.
  for (const Group& g : kGroups) {
    if (g.fn) g.fn(m);
  }
}
