// Registration group 12: agents.
#include "groups.hpp"

namespace corvane::py {

void register_agents(nb::module_&) {}

}  // namespace corvane::py
