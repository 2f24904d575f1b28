// The Python hook classes other binding files take apart (the agent keeps the
// manager a Python HookManager shares with it).
#pragma once

#include <Python.h>

#include <memory>

#include "corvane/hooks/manager.hpp"

namespace corvane::py {

// Python `HookManager`: copy `v` to share the list; no borrow flag, the core
// manager synchronises itself.
struct PyHookManager {
  std::shared_ptr<hooks::HookManager> v = std::make_shared<hooks::HookManager>();
};

struct PyHookContext {
  hooks::HookContext v;
};

struct PyHookResult {
  hooks::HookResult v;
};

// Garbage-collector support for a holder of `mgr` (lock held): visits the hook
// callables when the holder's `owners` references are all there are to the manager
// and no run holds its hook list; otherwise those references are not the holder's
// to report.
int visit_hooks(const std::shared_ptr<hooks::HookManager>& mgr, long owners, visitproc visit, void* arg);

}  // namespace corvane::py
