/*
 * Exposes FileIO to Python, built from a Robot pointer passed through Required, with trajectory
 * upload and a fixed repr.
 */
#include <norvax/qmo/file_io.h>

#include "bindings.h"

namespace py = pybind11;

namespace norvax::qmo::python {

void BindFileIOClass(py::module_& m) {
  py::class_<FileIO>(m, "FileIO")
      .def(py::init([](const Robot* robot) { return std::make_unique<FileIO>(Required(robot)); }))
      .def("UploadTrajFile", &FileIO::UploadTrajFile)
      .def("__repr__", [](const FileIO&) { return "<norvaxqmo.FileIO>"; });
}

}  // namespace norvax::qmo::python
