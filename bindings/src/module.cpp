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
    {"clients", nullptr},                                   // 1
    {"telemetry export", nullptr},                          // 2
    {"streaming", nullptr},                                 // 3
    {"chunking", nullptr},                                  // 4
    {"guardrails", nullptr},                                // 5
    {"retry", nullptr},                                     // 6
    {"tools", nullptr},                                     // 7
    {"knowledge", nullptr},                                 // 8
    {"vectors", nullptr},                                   // 9
    {"events", nullptr},                                    // 10
    {"hooks", nullptr},                                     // 11
    {"agents", nullptr},                                    // 12
    {"intent routing", nullptr},                            // 13
    {"sessions", corvane::py::register_sessions},           // 14
    {"workflows", nullptr},                                 // 15
    {"mcp", nullptr},                                       // 16
    {"tracing and metrics", nullptr},                       // 17
    {"conversations", nullptr},                             // 18
    {"approvals", nullptr},                                 // 19
    {"evaluation", nullptr},                                // 20
    {"schedules", nullptr},                                 // 21
    {"skills", nullptr},                                    // 22
    {"pipelines", corvane::py::register_pipelines},         // 23
    {"images", corvane::py::register_images},               // 24
    {"prompts", nullptr},                                   // 25
    {"automation", nullptr},                                // 26
}};

}  // namespace

NB_MODULE(corvane, m) {
  m.doc() = "corvane - High-performance Python bindings for LLM completions";
  // A failing group raises out of here and the import fails with its exception.
  for (const Group& g : kGroups) {
    if (g.fn) g.fn(m);
  }
}
