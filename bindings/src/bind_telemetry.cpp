// Registration group 2: telemetry export.
#include "groups.hpp"

namespace corvane::py {

void register_telemetry_export(nb::module_&) {}

}  // namespace corvane::py
