/*
 * Exposes Gripper to Python as a wrapper built from a Robot pointer through Required, forwarding
 * its commands and state queries unchanged and giving every instance the same repr text.
 */
#include <norvax/qmo/gripper.h>

#include "bindings.h"

namespace py = pybind11;

namespace norvax::qmo::python {

void BindGripperClass(py::module_& m) {
  py::class_<Gripper>(m, "Gripper")
      .def(py::init([](const Robot* robot) { return std::make_unique<Gripper>(Required(robot)); }))
      .def("Init", &Gripper::Init)
      .def("Grasp", &Gripper::Grasp)
      .def("Move", &Gripper::Move)
      .def("Stop", &Gripper::Stop)
      .def("moving", &Gripper::moving)
      .def("states", &Gripper::states)
      .def("__repr__", [](const Gripper&) { return "<norvaxqmo.Gripper>"; });
}

}  // namespace norvax::qmo::python
