// Registration group 19: approvals.
#include "groups.hpp"

namespace corvane::py {

void register_approvals(nb::module_&) {}

}  // namespace corvane::py
