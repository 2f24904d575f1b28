// Registration group 13: intent routing.
#include "groups.hpp"

namespace corvane::py {

void register_intent_routing(nb::module_&) {}

}  // namespace corvane::py
