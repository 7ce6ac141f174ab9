#include "bindings.h"

namespace py = pybind11;

PYBIND11_MODULE(norvaxqmo, m) {
  m.doc() = "Python library of Norvax QMO";

  // Records and enumerations first: later signatures and defaults name them.
  norvax::qmo::python::bind_records(m);
  norvax::qmo::python::bind_enums(m);

  // Classes, each by its own Bind<Class>Class(m), in this order: Robot, FileIO, Gripper, Tool,
  // Device, Model, WorkCoord.
  norvax::qmo::python::BindRobotClass(m);
  norvax::qmo::python::BindFileIOClass(m);
  norvax::qmo::python::BindGripperClass(m);
  norvax::qmo::python::BindToolClass(m);
  norvax::qmo::python::BindDeviceClass(m);
  norvax::qmo::python::BindModelClass(m);
  norvax::qmo::python::BindWorkCoordClass(m);
}
