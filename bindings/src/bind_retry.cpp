// Registration group 6: retry.
#include "groups.hpp"

namespace corvane::py {

void register_retry(nb::module_&) {}

}  // namespace corvane::py
