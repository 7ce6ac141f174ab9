#include <norvax/qmo/robot.h>

#include "bindings.h"

namespace py = pybind11;

namespace norvax::qmo::python {

void BindRobotClass(py::module_& m) {
  // Members in this order: overloads of one name are chained in registration order, and the
  // strict pass tries them in that order too. Parameters without py::arg are positional only.
  py::class_<Robot>(m, "Robot")
      .def(py::init<const std::string&, const std::vector<std::string>&>(), py::arg("robot_sn"),
           py::arg("network_interface_whitelist") = std::vector<std::string>{})
      .def("connected", &Robot::connected)
      .def("info", &Robot::info)
      .def("mode", &Robot::mode)
      .def("states", &Robot::states)
      .def("stopped", &Robot::stopped)
      .def("operational", &Robot::operational, py::arg("verbose") = true)
      .def("operational_status", &Robot::operational_status)
      .def("busy", &Robot::busy)
      .def("fault", &Robot::fault)
      .def("reduced", &Robot::reduced)
      .def("recovery", &Robot::recovery)
      .def("estop_released", &Robot::estop_released)
      .def("enabling_button_pressed", &Robot::enabling_button_pressed)
      .def("mu_log", &Robot::mu_log)
      .def("Enable", &Robot::Enable)
      .def("Brake", &Robot::Brake)
      .def("SwitchMode", [](Robot& robot, const Mode* mode) { robot.SwitchMode(Required(mode)); })
      .def("Stop", &Robot::Stop)
      .def("ClearFault", &Robot::ClearFault, py::arg("timeout_sec") = 30)
      .def("RunAutoRecovery", &Robot::RunAutoRecovery)
      .def("SetVelocityScale", &Robot::SetVelocityScale)
      .def("SendJointPosition", &Robot::SendJointPosition)
      .def("SendCartesianMotionForce", &Robot::SendCartesianMotionForce, py::arg("pose"),
           py::arg("wrench") = std::array<double, 6>{}, py::arg("max_linear_vel") = 0.5,
           py::arg("max_angular_vel") = 1.0, py::arg("max_linear_acc") = 2.0,
           py::arg("max_angular_acc") = 5.0)
      .def("__repr__", [](const Robot&) { return "<norvaxqmo.Robot>"; });
}

}  // namespace norvax::qmo::python
