// The Python tool classes other binding files take apart (the agent copies a
// ToolRegistry's tools into its executor).
#pragma once

#include <Python.h>

#include <string>

#include <nanobind/nanobind.h>

#include "borrow.hpp"
#include "corvane/tools/executor.hpp"
#include "corvane/tools/registry.hpp"

namespace corvane::py {

namespace nb = nanobind;

// Python `ToolRegistry`. Read `v` under `borrow.shared()`:
//   auto& reg = args::instance<PyToolRegistry>(h, "tools", "ToolRegistry");
//   auto g = reg.borrow.shared();
//   tools::ToolExecutor ex(reg.v, true);
struct PyToolRegistry {
  tools::ToolRegistry v;
  BorrowFlag borrow;
};

// Python `ToolExecutor`.
struct PyToolExecutor {
  tools::ToolExecutor v;
};

// Garbage-collector support for a holder of `reg`'s tools (lock held): visits the
// callables of the Python tools the holder alone keeps alive, where `owners` is how
// many references the holder keeps to each tool. A tool shared with any other holder
// is skipped: that reference is not the holder's to report.
int visit_tools(const tools::ToolRegistry& reg, long owners, visitproc visit, void* arg);

// A Python `ToolResult` for a core result (lock held).
nb::object tool_result_to_py(tools::ToolResult r);

}  // namespace corvane::py

namespace corvane::py {

// "<type qualname>: <str(exc)>", or "...: <exception str() failed>" (lock held).
std::string render_exception(PyObject* exc);
// Takes the pending Python exception and renders it (lock held).
std::string take_exception_text();

}  // namespace corvane::py
