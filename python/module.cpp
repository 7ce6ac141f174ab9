#include "bindings.h"

namespace py = pybind11;

namespace {

// Instances of every bound class share one memory layout, so Python would let
// `obj.__class__ = OtherClass` through and C++ would then take one class's object for
// another's. Each bound type of the module gets a `__class__` that reads as usual and refuses
// assignment; Python subclasses inherit it.
void GuardClassAssignment(py::module_& m) {
  const py::cpp_function getter([](py::handle self) { return py::type::of(self); });
  const py::cpp_function setter([](py::handle self, py::handle) {
    throw py::type_error("__class__ of a " +
                         py::str(py::type::handle_of(self).attr("__name__")).cast<std::string>() +
                         " object cannot be changed");
  });
  const py::object guard = py::module_::import("builtins").attr("property")(getter, setter);
  for (const auto& item : py::reinterpret_borrow<py::dict>(m.attr("__dict__"))) {
    const py::handle value = item.second;
    if (!PyType_Check(value.ptr())) continue;
    auto* type = reinterpret_cast<PyTypeObject*>(value.ptr());
    if (py::detail::get_type_info(type) == nullptr) continue;
    // Into the class's own dictionary: setting the attribute on the class object would
    // assign the class of the class instead.
    if (PyDict_SetItemString(type->tp_dict, "__class__", guard.ptr()) != 0) {
      throw py::error_already_set();
    }
    PyType_Modified(type);
  }
}

}  // namespace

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

  GuardClassAssignment(m);
}
