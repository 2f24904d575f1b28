// Registration group 20: evaluation.
#include "groups.hpp"

namespace corvane::py {

void register_evaluation(nb::module_&) {}

}  // namespace corvane::py
