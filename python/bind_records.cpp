/*
 * Binds the plain record structs from the data header to Python as classes with default
 * constructors and read-write attributes. RobotInfo, RobotStates, PlanInfo, GripperStates and
 * ToolParams get a repr naming only the struct. JPos and Coord also accept their arrays as
 * constructor arguments and get reprs built by the helpers in the anonymous namespace, which print
 * every number with three fixed decimals.
 */
#include <norvax/qmo/data.h>

#include <iomanip>
#include <sstream>

#include "bindings.h"

namespace py = pybind11;

namespace norvax::qmo::python {
namespace {

// Writes the elements joined by ", " with no brackets of its own; an empty container writes
// nothing, so the caller's brackets show as "[]".
template <typename Container>
void WriteElements(std::ostream& ostream, const Container& values) {
  // The separator goes before every element but the first, so {1.0, 2.5} under the callers' stream
  // settings becomes "1.000, 2.500" with no trailing comma.
  bool first = true;
  for (const auto& value : values) {
    if (!first) {
      ostream << ", ";
    }
    ostream << value;
    first = false;
  }
}

std::string JPosRepr(const JPos& jpos) {
  std::ostringstream text;
  // Fixed notation with three decimals holds for every double written afterward: 0.12345 prints as
  // 0.123 and 1e-4 as 0.000, so small values can read as zero.
  text << std::fixed << std::setprecision(3);
  text << "norvaxqmo.JPos(q=[";
  WriteElements(text, jpos.q);
  text << "], q_e=[";
  WriteElements(text, jpos.q_e);
  text << "])";
  return text.str();
}

std::string CoordRepr(const Coord& coord) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(3);
  text << "norvaxqmo.Coord(position=[";
  WriteElements(text, coord.position);
  text << "], orientation=[";
  WriteElements(text, coord.orientation);
  // ref_frame holds strings, which the precision setting leaves alone, so they print bare and
  // unquoted: a pair "a" and "b" appears as a, b.
  text << "], ref_frame=[";
  WriteElements(text, coord.ref_frame);
  text << "], ref_q=[";
  WriteElements(text, coord.ref_q);
  text << "], ref_q_e=[";
  WriteElements(text, coord.ref_q_e);
  text << "])";
  return text.str();
}

}  // namespace

// Each class gets a no-argument constructor, so Python can build an empty record and set its
// fields one by one.
void bind_records(py::module_& m) {
  // Every struct repr here is a fixed string that shows no field values; read the attributes to
  // inspect one.
  py::class_<RobotInfo>(m, "RobotInfo")
      .def(py::init<>())
      .def_readwrite("serial_num", &RobotInfo::serial_num)
      .def_readwrite("software_ver", &RobotInfo::software_ver)
      .def_readwrite("model_name", &RobotInfo::model_name)
      .def_readwrite("DoF", &RobotInfo::DoF)
      .def_readwrite("K_x_nom", &RobotInfo::K_x_nom)
      .def_readwrite("K_q_nom", &RobotInfo::K_q_nom)
      .def_readwrite("q_min", &RobotInfo::q_min)
      .def_readwrite("q_max", &RobotInfo::q_max)
      .def_readwrite("dq_max", &RobotInfo::dq_max)
      .def_readwrite("tau_max", &RobotInfo::tau_max)
      .def("__repr__", [](const RobotInfo&) { return "<struct norvax::qmo::RobotInfo>"; });

  // The two raw external wrenches stay native-only.
  py::class_<RobotStates>(m, "RobotStates")
      .def(py::init<>())
      .def_readwrite("q", &RobotStates::q)
      .def_readwrite("theta", &RobotStates::theta)
      .def_readwrite("dq", &RobotStates::dq)
      .def_readwrite("dtheta", &RobotStates::dtheta)
      .def_readwrite("tau", &RobotStates::tau)
      .def_readwrite("tau_des", &RobotStates::tau_des)
      .def_readwrite("tau_dot", &RobotStates::tau_dot)
      .def_readwrite("tau_ext", &RobotStates::tau_ext)
      .def_readwrite("q_e", &RobotStates::q_e)
      .def_readwrite("dq_e", &RobotStates::dq_e)
      .def_readwrite("tau_e", &RobotStates::tau_e)
      .def_readwrite("tcp_pose", &RobotStates::tcp_pose)
      .def_readwrite("tcp_pose_des", &RobotStates::tcp_pose_des)
      .def_readwrite("tcp_vel", &RobotStates::tcp_vel)
      .def_readwrite("flange_pose", &RobotStates::flange_pose)
      .def_readwrite("ft_sensor_raw", &RobotStates::ft_sensor_raw)
      .def_readwrite("ext_wrench_in_tcp", &RobotStates::ext_wrench_in_tcp)
      .def_readwrite("ext_wrench_in_world", &RobotStates::ext_wrench_in_world)
      .def("__repr__", [](const RobotStates&) { return "<struct norvax::qmo::RobotStates>"; });

  py::class_<PlanInfo>(m, "PlanInfo")
      .def(py::init<>())
      .def_readwrite("pt_name", &PlanInfo::pt_name)
      .def_readwrite("node_name", &PlanInfo::node_name)
      .def_readwrite("node_path", &PlanInfo::node_path)
      .def_readwrite("node_path_time_period", &PlanInfo::node_path_time_period)
      .def_readwrite("node_path_number", &PlanInfo::node_path_number)
      .def_readwrite("assigned_plan_name", &PlanInfo::assigned_plan_name)
      .def_readwrite("velocity_scale", &PlanInfo::velocity_scale)
      .def_readwrite("waiting_for_step", &PlanInfo::waiting_for_step)
      .def("__repr__", [](const PlanInfo&) { return "<struct norvax::qmo::PlanInfo>"; });

  py::class_<GripperStates>(m, "GripperStates")
      .def(py::init<>())
      .def_readwrite("width", &GripperStates::width)
      .def_readwrite("force", &GripperStates::force)
      .def_readwrite("max_width", &GripperStates::max_width)
      .def("__repr__", [](const GripperStates&) { return "<struct norvax::qmo::GripperStates>"; });

  py::class_<ToolParams>(m, "ToolParams")
      .def(py::init<>())
      .def_readwrite("mass", &ToolParams::mass)
      .def_readwrite("CoM", &ToolParams::CoM)
      .def_readwrite("inertia", &ToolParams::inertia)
      .def_readwrite("tcp_location", &ToolParams::tcp_location)
      .def("__repr__", [](const ToolParams&) { return "<struct norvax::qmo::ToolParams>"; });

  // The second constructor needs q; q_e may be left out and then defaults to six zeros, and Python
  // keywords carry the leading underscore, as in JPos(_q=...). str() forwards to the C++ str
  // method while repr() uses JPosRepr above.
  py::class_<JPos>(m, "JPos")
      .def(py::init<>())
      .def(py::init<const std::array<double, 7>&, const std::array<double, 6>&>(), py::arg("_q"),
           py::arg("_q_e") = std::array<double, 6>{})
      .def_readwrite("q", &JPos::q)
      .def_readwrite("q_e", &JPos::q_e)
      .def("__str__", &JPos::str)
      .def("__repr__", &JPosRepr);

  // position, orientation and ref_frame are required; ref_q defaults to seven zeros and ref_q_e to
  // six, and keywords again use the underscore names such as _ref_frame.
  py::class_<Coord>(m, "Coord")
      .def(py::init<>())
      .def(py::init<const std::array<double, 3>&, const std::array<double, 3>&,
                    const std::array<std::string, 2>&, const std::array<double, 7>&,
                    const std::array<double, 6>&>(),
           py::arg("_position"), py::arg("_orientation"), py::arg("_ref_frame"),
           py::arg("_ref_q") = std::array<double, 7>{},
           py::arg("_ref_q_e") = std::array<double, 6>{})
      .def_readwrite("position", &Coord::position)
      .def_readwrite("orientation", &Coord::orientation)
      .def_readwrite("ref_frame", &Coord::ref_frame)
      .def_readwrite("ref_q", &Coord::ref_q)
      .def_readwrite("ref_q_e", &Coord::ref_q_e)
      .def("__str__", &Coord::str)
      .def("__repr__", &CoordRepr);
}

}  // namespace norvax::qmo::python
