// Registration group 7: tools.
#include "groups.hpp"

namespace corvane::py {

void register_tools(nb::module_&) {}

}  // namespace corvane::py
