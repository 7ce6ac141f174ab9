#pragma once

// Every binding source includes this header, so all of them see the same type casters.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

namespace norvax::qmo::python {

// Registration steps of the module, called in this order by the module entry.
void bind_records(pybind11::module_& m);
void bind_enums(pybind11::module_& m);
void BindRobotClass(pybind11::module_& m);

}  // namespace norvax::qmo::python
