// Registration group 16: mcp.
#include "groups.hpp"

namespace corvane::py {

void register_mcp(nb::module_&) {}

}  // namespace corvane::py
