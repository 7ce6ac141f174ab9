#include <norvax/qmo/robot.h>

#include "bindings.h"

namespace py = pybind11;

namespace norvax::qmo::python {

void BindRobotClass(py::module_& m) {
  py::class_<Robot>(m, "Robot")
      .def(py::init<const std::string&, const std::vector<std::string>&>(), py::arg("robot_sn"),
           py::arg("network_interface_whitelist") = std::vector<std::string>{})
      .def("connected", &Robot::connected)
      .def("info", &Robot::info)
      .def("mode", &Robot::mode)
      .def("states", &Robot::states)
      .def("mu_log", &Robot::mu_log)
      .def("__repr__", [](const Robot&) { return "<norvaxqmo.Robot>"; });
}

}  // namespace norvax::qmo::python
