#include "bindings.h"

namespace py = pybind11;

PYBIND11_MODULE(norvaxqmo, m) {
  m.doc() = "Python library of Norvax QMO";

  // Records and enumerations first: later signatures and defaults name them.
  norvax::qmo::python::bind_records(m);
  norvax::qmo::python::bind_enums(m);

  // Classes, each by its own bind_<class>(m), in this order:
  norvax::qmo::python::BindRobotClass(m);
  // bind_file_io(m);
  // bind_gripper(m);
  // bind_tool(m);
  // bind_device(m);
  // bind_model(m);  its default gravity argument is a NumPy array, so NumPy loads here
  py::module_::import("numpy");
  // bind_work_coord(m);
}
