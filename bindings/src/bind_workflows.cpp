// Registration group 15: workflows.
#include "groups.hpp"

namespace corvane::py {

void register_workflows(nb::module_&) {}

}  // namespace corvane::py
