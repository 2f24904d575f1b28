// Registration group 25: prompts.
#include "groups.hpp"

namespace corvane::py {

void register_prompts(nb::module_&) {}

}  // namespace corvane::py
