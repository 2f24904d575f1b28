// Registration group 1: clients.
#include "groups.hpp"

namespace corvane::py {

void register_clients(nb::module_&) {}

}  // namespace corvane::py
