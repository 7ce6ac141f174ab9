#pragma once

// Every binding source includes this header, so all of them see the same type casters.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <stdexcept>
#include <string>

#include <norvax/qmo/data.h>
#include <norvax/qmo/device.h>
#include <norvax/qmo/file_io.h>
#include <norvax/qmo/gripper.h>
#include <norvax/qmo/mode.h>
#include <norvax/qmo/model.h>
#include <norvax/qmo/robot.h>
#include <norvax/qmo/tool.h>
#include <norvax/qmo/work_coord.h>

namespace pybind11::detail {

// `Cls.__new__(Cls)` makes an instance whose __init__ never ran; pybind11 would hand such an
// instance to C++ as fresh uninitialised memory. Every bound type is loaded through this
// caster, which refuses it with TypeError first: as `self` of a method or property, and as an
// argument. An instance pybind11 made to refer to a C++ object it does not own has no holder
// of its own but is whole.
template <class T>
class initialised_caster : public type_caster_base<T> {
 public:
  bool load(handle src, bool convert) {
    const type_info* info = get_type_info(typeid(T));
    if (info != nullptr && src && PyObject_TypeCheck(src.ptr(), info->type)) {
      auto* inst = reinterpret_cast<instance*>(src.ptr());
      const value_and_holder v_h = inst->get_value_and_holder(info, false);
      if (inst->owned && v_h.inst != nullptr && !v_h.holder_constructed()) {
        throw type_error(get_fully_qualified_tp_name(Py_TYPE(src.ptr())) +
                         " object is not initialised: its __init__ never ran");
      }
    }
    return type_caster_base<T>::load(src, convert);
  }
};

}  // namespace pybind11::detail

#define NORVAX_INITIALISED_CASTER(T) \
  template <>                        \
  class pybind11::detail::type_caster<T> : public pybind11::detail::initialised_caster<T> {}

NORVAX_INITIALISED_CASTER(norvax::qmo::RobotInfo);
NORVAX_INITIALISED_CASTER(norvax::qmo::RobotStates);
NORVAX_INITIALISED_CASTER(norvax::qmo::PlanInfo);
NORVAX_INITIALISED_CASTER(norvax::qmo::GripperStates);
NORVAX_INITIALISED_CASTER(norvax::qmo::ToolParams);
NORVAX_INITIALISED_CASTER(norvax::qmo::JPos);
NORVAX_INITIALISED_CASTER(norvax::qmo::Coord);
NORVAX_INITIALISED_CASTER(norvax::qmo::Mode);
NORVAX_INITIALISED_CASTER(norvax::qmo::OperationalStatus);
NORVAX_INITIALISED_CASTER(norvax::qmo::CoordType);
NORVAX_INITIALISED_CASTER(norvax::qmo::Robot);
NORVAX_INITIALISED_CASTER(norvax::qmo::FileIO);
NORVAX_INITIALISED_CASTER(norvax::qmo::Gripper);
NORVAX_INITIALISED_CASTER(norvax::qmo::Tool);
NORVAX_INITIALISED_CASTER(norvax::qmo::Device);
NORVAX_INITIALISED_CASTER(norvax::qmo::Model);
NORVAX_INITIALISED_CASTER(norvax::qmo::WorkCoord);

#undef NORVAX_INITIALISED_CASTER

namespace norvax::qmo::python {

// Registration steps of the module, called in this order by the module entry.
void bind_records(pybind11::module_& m);
void bind_enums(pybind11::module_& m);
void BindRobotClass(pybind11::module_& m);
void BindFileIOClass(pybind11::module_& m);
void BindGripperClass(pybind11::module_& m);
void BindToolClass(pybind11::module_& m);
void BindDeviceClass(pybind11::module_& m);
void BindModelClass(pybind11::module_& m);
void BindWorkCoordClass(pybind11::module_& m);

/// A parameter of a bound class or enumeration type is taken by pointer so that None reaches
/// the call (as nullptr, in the converting pass only); it then fails with an empty
/// RuntimeError before anything is sent.
template <class T>
const T& Required(const T* value) {
  if (value == nullptr) {
    throw std::runtime_error("");
  }
  return *value;
}

}  // namespace norvax::qmo::python
