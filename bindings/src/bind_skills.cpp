// Registration group 22: skills.
#include "groups.hpp"

namespace corvane::py {

void register_skills(nb::module_&) {}

}  // namespace corvane::py
