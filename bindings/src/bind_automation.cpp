// Registration group 26: automation.
#include "groups.hpp"

namespace corvane::py {

void register_automation(nb::module_&) {}

}  // namespace corvane::py
