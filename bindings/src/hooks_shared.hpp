// The Python hook classes other binding files take apart (the agent keeps the
// manager a Python HookManager shares with it).
#pragma once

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

}  // namespace corvane::py
