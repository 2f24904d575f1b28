// Registration functions of the module, one per registration group. module.cpp calls
// them in the fixed order of its table; each lives in the bind_<subsystem>.cpp file
// of its subsystem.
#pragma once

#include <nanobind/nanobind.h>

namespace corvane::py {

namespace nb = nanobind;

void register_sessions(nb::module_& m);   // bind_orchestration.cpp
void register_pipelines(nb::module_& m);  // bind_pipelines.cpp
void register_images(nb::module_& m);     // bind_images.cpp

}  // namespace corvane::py
