// Registration group 21: schedules.
#include "groups.hpp"

namespace corvane::py {

void register_schedules(nb::module_&) {}

}  // namespace corvane::py
