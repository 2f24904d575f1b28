// Registration group 10: events.
#include "groups.hpp"

namespace corvane::py {

void register_events(nb::module_&) {}

}  // namespace corvane::py
