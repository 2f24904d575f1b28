// Registration group 11: hooks.
#include "groups.hpp"

namespace corvane::py {

void register_hooks(nb::module_&) {}

}  // namespace corvane::py
