#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <norvax/qmo/model.h>
#include <norvax/qmo/robot.h>
// GCC 12 sees the Eigen caster's fixed-size vector as maybe uninitialised where it is moved
// after a successful load.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <pybind11/eigen.h>
#pragma GCC diagnostic pop
#include <pybind11/numpy.h>

#include "bindings.h"

namespace norvax::qmo::python {

/// A model result handed to Python as a read-only NumPy array that owns its own copy.
template <class T>
struct ReadOnly {
  T value;
};

}  // namespace norvax::qmo::python

namespace pybind11::detail {

// Return-only: the Eigen caster moves the value into an array that owns it, then the array is
// made read-only. The signature keeps the Eigen caster's name.
template <class T>
struct type_caster<norvax::qmo::python::ReadOnly<T>> {
  static constexpr auto name = make_caster<T>::name;

  static handle cast(norvax::qmo::python::ReadOnly<T>&& src, return_value_policy, handle) {
    object array = reinterpret_steal<object>(
        make_caster<T>::cast(std::move(src.value), return_value_policy::move, handle()));
    if (array) {
      array.attr("flags").attr("writeable") = false;
    }
    return array.release();
  }
};

}  // namespace pybind11::detail

namespace py = pybind11;

namespace norvax::qmo::python {

namespace {

using Matrix = ReadOnly<Eigen::MatrixXd>;
using Vector = ReadOnly<Eigen::VectorXd>;

}  // namespace

void BindModelClass(py::module_& m) {
  // Building the default gravity imports NumPy while the module registers its types.
  py::array_t<double> default_gravity(3);
  auto g = default_gravity.mutable_unchecked<1>();
  g(0) = 0.0;
  g(1) = 0.0;
  g(2) = -9.81;

  py::class_<Model>(m, "Model")
      .def(py::init([](const Robot* robot, const Eigen::Vector3d& gravity_vector) {
             return std::make_unique<Model>(Required(robot), gravity_vector);
           }),
           py::arg("robot"), py::arg("gravity_vector") = default_gravity)
      .def("Reload", &Model::Reload)
      .def("SyncURDF", &Model::SyncURDF)
      .def("Update", &Model::Update)
      .def("J", [](Model& model, const std::string& link) { return Matrix{model.J(link)}; })
      .def("dJ", [](Model& model, const std::string& link) { return Matrix{model.dJ(link)}; })
      .def("M", [](Model& model) { return Matrix{model.M()}; })
      .def("C", [](Model& model) { return Matrix{model.C()}; })
      .def("g", [](Model& model) { return Vector{model.g()}; })
      .def("c", [](Model& model) { return Vector{model.c()}; })
      .def("reachable", &Model::reachable)
      .def("__repr__", [](const Model&) { return "<norvaxqmo.Model>"; });
}

}  // namespace norvax::qmo::python
