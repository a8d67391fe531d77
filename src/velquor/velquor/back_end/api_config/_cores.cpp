// The processor core counts, taken once when the module is imported.
#include "velquor/common.hpp"

namespace py = pybind11;

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    m.doc() = "Logical and physical processor core counts of this machine.";
    py::module_ typing = py::module_::import("typing");
    py::object positive_int = py::module_::import("pydantic").attr("PositiveInt");
    py::object cpu_count = py::module_::import("psutil").attr("cpu_count");
    m.attr("NUMBER_LOGICAL_CORES") = cpu_count(py::arg("logical") = true);
    m.attr("NUMBER_PHYSICAL_CORES") = cpu_count(py::arg("logical") = false);
    py::dict annotations;
    annotations["NUMBER_LOGICAL_CORES"] = typing.attr("Final")[positive_int];
    annotations["NUMBER_PHYSICAL_CORES"] = typing.attr("Final")[positive_int];
    m.attr("__annotations__") = annotations;
}
