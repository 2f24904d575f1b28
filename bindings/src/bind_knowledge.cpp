// Registration group 8: knowledge.
#include "groups.hpp"

namespace corvane::py {

void register_knowledge(nb::module_&) {}

}  // namespace corvane::py
