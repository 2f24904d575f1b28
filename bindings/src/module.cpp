// The extension module `corvane`.
//
// Importing the module registers every class and function in one fixed order and
// does nothing else: no runtime, no thread, no file. The order is part of the
// module's contract (it is what dir() and introspection tools see first), so it is
// kept in one table; groups whose subsystem is not built yet hold an empty slot.
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include <nanobind/nanobind.h>

#include "gil.hpp"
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

// A daemon thread that asks for the interpreter lock while the interpreter finalises
// is ended by Python with pthread_exit. When that happens inside a call into the
// module (Python code run from a binding can give the lock up and ask for it again),
// the forced unwinding reaches the dispatcher's catch (...), where
// std::current_exception() cannot capture it and yields a null pointer; translating
// that pointer would crash the process. Such a thread holds no lock and has nothing
// left to do, so it parks for good, as newer interpreters do with these threads; the
// process ends around it. It runs before nanobind's own translator, which would
// dereference the null pointer.
void park_threads_ended_by_finalisation(const std::exception_ptr& e, void*) {
  if (e) std::rethrow_exception(e);  // an ordinary exception: the next translator
#if PY_VERSION_HEX >= 0x030D0000
  const bool finalizing = Py_IsFinalizing() != 0;
#else
  const bool finalizing = _Py_IsFinalizing() != 0;
#endif
  if (!corvane::py::gil::open() || finalizing) {
    for (;;) ::pause();
  }
  // A foreign exception outside shutdown cannot be rethrown or reported to Python.
  std::fputs("corvane: a call ended with an exception that is not a C++ exception\n", stderr);
  std::abort();
}

}  // namespace

NB_MODULE(corvane, m) {
  m.doc() = "corvane - High-performance Python bindings for LLM completions";
  nb::register_exception_translator(&park_threads_ended_by_finalisation);
  // A failing group raises out of here and the import fails with its exception.
  for (const Group& g : kGroups) {
    if (g.fn) g.fn(m);
  }
}
