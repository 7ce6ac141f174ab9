#include <norvax/qmo/device.h>

#include "bindings.h"

namespace py = pybind11;

namespace norvax::qmo::python {

void BindDeviceClass(py::module_& m) {
  // DeviceParamMap values go through the variant caster: int before double, strictly first.
  py::class_<Device>(m, "Device")
      .def(py::init([](const Robot* robot) { return std::make_unique<Device>(Required(robot)); }))
      .def("list", &Device::list)
      .def("exist", &Device::exist)
      .def("Enable", &Device::Enable)
      .def("Disable", &Device::Disable)
      .def("Command", &Device::Command)
      .def("__repr__", [](const Device&) { return "<norvaxqmo.Device>"; });
}

}  // namespace norvax::qmo::python
