// Registration group 4: chunking.
#include "groups.hpp"

namespace corvane::py {

void register_chunking(nb::module_&) {}

}  // namespace corvane::py
