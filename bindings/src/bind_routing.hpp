// The Python wrapper of RoutingDecision, shared with the workflow bindings (an
// OrchestrationResult hands out its routing decision as this class).
#pragma once

#include "corvane/orchestration/intent.hpp"

namespace corvane::py {

struct PyRoutingDecision {
  orchestration::RoutingDecision v;
};

}  // namespace corvane::py
