#pragma once

// Every binding source includes this header, so all of them see the same type casters.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <stdexcept>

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
