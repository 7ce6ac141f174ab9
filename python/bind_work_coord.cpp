/*
 * Exposes WorkCoord to Python, built from a Robot pointer through Required, with listing,
 * existence, pose lookup and add, update and remove bound straight to the C++ methods.
 */
#include <norvax/qmo/work_coord.h>

#include "bindings.h"

namespace py = pybind11;

namespace norvax::qmo::python {

void BindWorkCoordClass(py::module_& m) {
  py::class_<WorkCoord>(m, "WorkCoord")
      .def(
          py::init([](const Robot* robot) { return std::make_unique<WorkCoord>(Required(robot)); }))
      .def("list", &WorkCoord::list)
      .def("exist", &WorkCoord::exist)
      .def("pose", &WorkCoord::pose)
      .def("Add", &WorkCoord::Add)
      .def("Update", &WorkCoord::Update)
      .def("Remove", &WorkCoord::Remove)
      .def("__repr__", [](const WorkCoord&) { return "<norvaxqmo.WorkCoord>"; });
}

}  // namespace norvax::qmo::python
