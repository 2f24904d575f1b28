// Registration group 17: tracing and metrics.
#include "groups.hpp"

namespace corvane::py {

void register_tracing(nb::module_&) {}

}  // namespace corvane::py
