/*
 * Registers the mode, operational status and coordinate type enums with a Python module. Each
 * enum_ becomes a class in the module, and export_values also copies every listed member to module
 * level, so a name shared between enums is bound by whichever enum registers last.
 */
#include <norvax/qmo/mode.h>

#include "bindings.h"

namespace py = pybind11;

namespace norvax::qmo::python {

// Only UNKNOWN is shared between enums here, present in both Mode and OperationalStatus, so it is
// the one name whose module-level meaning depends on call order.
void bind_enums(py::module_& m) {
  // The real-time modes stay unregistered: the module offers no real-time control.
  py::enum_<Mode>(m, "Mode")
      .value("UNKNOWN", Mode::UNKNOWN)
      .value("IDLE", Mode::IDLE)
      .value("NRT_JOINT_IMPEDANCE", Mode::NRT_JOINT_IMPEDANCE)
      .value("NRT_JOINT_POSITION", Mode::NRT_JOINT_POSITION)
      .value("NRT_PLAN_EXECUTION", Mode::NRT_PLAN_EXECUTION)
      .value("NRT_PRIMITIVE_EXECUTION", Mode::NRT_PRIMITIVE_EXECUTION)
      .value("NRT_CARTESIAN_MOTION_FORCE", Mode::NRT_CARTESIAN_MOTION_FORCE)
      .export_values();

  // Exported after Mode, so the module-level UNKNOWN is OperationalStatus.UNKNOWN.
  py::enum_<OperationalStatus>(m, "OperationalStatus")
      .value("UNKNOWN", OperationalStatus::UNKNOWN)
      .value("READY", OperationalStatus::READY)
      .value("BOOTING", OperationalStatus::BOOTING)
      .value("ESTOP_NOT_RELEASED", OperationalStatus::ESTOP_NOT_RELEASED)
      .value("NOT_ENABLED", OperationalStatus::NOT_ENABLED)
      .value("RELEASING_BRAKE", OperationalStatus::RELEASING_BRAKE)
      .value("MINOR_FAULT", OperationalStatus::MINOR_FAULT)
      .value("CRITICAL_FAULT", OperationalStatus::CRITICAL_FAULT)
      .value("IN_REDUCED_STATE", OperationalStatus::IN_REDUCED_STATE)
      .value("IN_RECOVERY_STATE", OperationalStatus::IN_RECOVERY_STATE)
      .value("IN_MANUAL_MODE", OperationalStatus::IN_MANUAL_MODE)
      .value("IN_AUTO_MODE", OperationalStatus::IN_AUTO_MODE)
      .export_values();

  // CoordType exports WORLD and TCP at module level too; neither name appears in the other two
  // enums, so both stay unambiguous.
  py::enum_<CoordType>(m, "CoordType")
      .value("WORLD", CoordType::WORLD)
      .value("TCP", CoordType::TCP)
      .export_values();
}

}  // namespace norvax::qmo::python
