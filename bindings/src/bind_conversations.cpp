// Registration group 18: conversations.
#include "groups.hpp"

namespace corvane::py {

void register_conversations(nb::module_&) {}

}  // namespace corvane::py
