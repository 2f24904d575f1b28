// Registration group 5: guardrails.
#include "groups.hpp"

namespace corvane::py {

void register_guardrails(nb::module_&) {}

}  // namespace corvane::py
