// Registration group 3: streaming.
#include "groups.hpp"

namespace corvane::py {

void register_streaming(nb::module_&) {}

}  // namespace corvane::py
