/*
 * Exposes Tool to Python, built from a Robot pointer through Required. Listing, lookup, switching
 * and removal forward directly, while Add and Update take ToolParams by pointer in lambdas and
 * pass Required(params) on, so a Python None reaches Required as nullptr.
 */
#include <norvax/qmo/tool.h>

#include "bindings.h"

namespace py = pybind11;

namespace norvax::qmo::python {

// params() and params(name) are both const members, told apart by whether a name string is given.
void BindToolClass(py::module_& m) {
  // The two forms of params in this order: without a name first, in both passes.
  py::class_<Tool>(m, "Tool")
      .def(py::init([](const Robot* robot) { return std::make_unique<Tool>(Required(robot)); }))
      .def("list", &Tool::list)
      .def("name", &Tool::name)
      .def("exist", &Tool::exist)
      .def("params", py::overload_cast<>(&Tool::params, py::const_))
      .def("params", py::overload_cast<const std::string&>(&Tool::params, py::const_))
      .def("Add", [](Tool& tool, const std::string& name,
                     const ToolParams* params) { tool.Add(name, Required(params)); })
      .def("Switch", &Tool::Switch)
      .def("Update", [](Tool& tool, const std::string& name,
                        const ToolParams* params) { tool.Update(name, Required(params)); })
      .def("Remove", &Tool::Remove)
      .def("__repr__", [](const Tool&) { return "<norvaxqmo.Tool>"; });
}

}  // namespace norvax::qmo::python
