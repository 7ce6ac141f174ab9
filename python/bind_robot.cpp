/*
 * Exposes Robot to Python with its connection, state, mode, plan, primitive, motion, force-control
 * and digital-IO calls. The constructor takes the serial number and an optional interface
 * whitelist that defaults to an empty list. Most members bind the C++ method directly; SwitchMode
 * and SetForceControlFrame go through lambdas that take their enum by pointer and pass it through
 * Required. Default values such as the 0.7 damping entries and the motion limits 0.5, 1.0, 2.0 and
 * 5.0 are converted to Python objects once, when the class is registered.
 */
#include <norvax/qmo/robot.h>

#include "bindings.h"

namespace py = pybind11;

namespace norvax::qmo::python {

// Overloads under one name are tried in turn. ExecutePlan(2) fits the unsigned index form first,
// while ExecutePlan("p") fails it and reaches the name form. ExecutePrimitive("cmd") lacks
// input_params, which has no default, so the first form fails and the pt_cmd form runs.
// global_variables() and primitive_states() with no argument pick the no-argument overload, and
// passing a bool picks the other.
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
      .def("ExecutePlan", py::overload_cast<unsigned int, bool, bool>(&Robot::ExecutePlan),
           py::arg("index"), py::arg("continue_exec") = false,
           py::arg("block_until_started") = true)
      .def("ExecutePlan", py::overload_cast<const std::string&, bool, bool>(&Robot::ExecutePlan),
           py::arg("name"), py::arg("continue_exec") = false, py::arg("block_until_started") = true)
      .def("PausePlan", &Robot::PausePlan)
      .def("plan_list", &Robot::plan_list)
      .def("plan_info", &Robot::plan_info)
      .def("SetGlobalVariables", py::overload_cast<const VariableMap&>(&Robot::SetGlobalVariables))
      .def("SetGlobalVariables", py::overload_cast<const std::string&>(&Robot::SetGlobalVariables))
      .def("global_variables", py::overload_cast<>(&Robot::global_variables, py::const_))
      .def("global_variables", py::overload_cast<bool>(&Robot::global_variables, py::const_))
      .def("SetBreakpointMode", &Robot::SetBreakpointMode)
      .def("StepBreakpoint", &Robot::StepBreakpoint)
      .def("ExecutePrimitive",
           py::overload_cast<const std::string&, const VariableMap&, const VariableMap&, bool>(
               &Robot::ExecutePrimitive),
           py::arg("primitive_name"), py::arg("input_params"),
           py::arg("properties") = VariableMap{}, py::arg("block_until_started") = true)
      .def("ExecutePrimitive",
           py::overload_cast<const std::string&, bool>(&Robot::ExecutePrimitive), py::arg("pt_cmd"),
           py::arg("block_until_started") = true)
      .def("primitive_states", py::overload_cast<>(&Robot::primitive_states, py::const_))
      .def("primitive_states", py::overload_cast<bool>(&Robot::primitive_states, py::const_))
      .def("SendJointPosition", &Robot::SendJointPosition)
      .def("SetJointImpedance", &Robot::SetJointImpedance, py::arg("K_q"),
           py::arg("Z_q") = std::vector<double>(7, 0.7))
      .def("SendCartesianMotionForce", &Robot::SendCartesianMotionForce, py::arg("pose"),
           py::arg("wrench") = std::array<double, 6>{}, py::arg("max_linear_vel") = 0.5,
           py::arg("max_angular_vel") = 1.0, py::arg("max_linear_acc") = 2.0,
           py::arg("max_angular_acc") = 5.0)
      .def("SetCartesianImpedance", &Robot::SetCartesianImpedance, py::arg("K_x"),
           py::arg("Z_x") = std::array<double, 6>{0.7, 0.7, 0.7, 0.7, 0.7, 0.7})
      .def("SetMaxContactWrench", &Robot::SetMaxContactWrench)
      .def("SetNullSpacePosture", &Robot::SetNullSpacePosture)
      .def("SetNullSpaceObjectives", &Robot::SetNullSpaceObjectives,
           py::arg("linear_manipulability") = 0.0, py::arg("angular_manipulability") = 0.0,
           py::arg("ref_positions_tracking") = 0.5)
      .def("SetForceControlAxis", &Robot::SetForceControlAxis, py::arg("enabled_axes"),
           py::arg("max_linear_vel") = std::array<double, 3>{1.0, 1.0, 1.0})
      .def(
          "SetForceControlFrame",
          [](Robot& robot, const CoordType* root_coord, const std::array<double, 7>& T_in_root) {
            // root_coord arrives as a pointer, so a Python None reaches Required as nullptr
            // instead of failing argument conversion; SwitchMode's Mode takes the same route.
            // T_in_root defaults to seven values, 1.0 at index 3 and zeros elsewhere.
            robot.SetForceControlFrame(Required(root_coord), T_in_root);
          },
          py::arg("root_coord"),
          py::arg("T_in_root") = std::array<double, 7>{0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0})
      .def("SetPassiveForceControl", &Robot::SetPassiveForceControl)
      .def("SetDigitalOutputs", &Robot::SetDigitalOutputs)
      .def("WriteDigitalOutput", &Robot::WriteDigitalOutput)
      .def("digital_inputs", &Robot::digital_inputs)
      .def("ReadDigitalInput", &Robot::ReadDigitalInput)
      .def("__repr__", [](const Robot&) { return "<norvaxqmo.Robot>"; });
}

}  // namespace norvax::qmo::python
