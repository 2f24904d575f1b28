// Registration group 9: vectors.
#include "groups.hpp"

namespace corvane::py {

void register_vectors(nb::module_&) {}

}  // namespace corvane::py
