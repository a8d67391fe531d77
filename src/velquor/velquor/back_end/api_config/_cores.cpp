// The processor core counts, taken once when the module is imported.
#include "velquor/common.hpp"

namespace py = pybind11;

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    m.doc() = "Logical and physical processor core counts of this machine.";
    m.attr("Final") = py::module_::import("typing").attr("Final");
    m.attr("PositiveInt") = py::module_::import("pydantic").attr("PositiveInt");
    m.attr("cpu_count") = py::module_::import("psutil").attr("cpu_count");
    m.attr("NUMBER_LOGICAL_CORES") = m.attr("cpu_count")(py::arg("logical") = true);
    m.attr("NUMBER_PHYSICAL_CORES") = m.attr("cpu_count")(py::arg("logical") = false);
    py::object declared = m.attr("Final")[m.attr("PositiveInt")];
    py::dict annotations;
    annotations["NUMBER_LOGICAL_CORES"] = declared;
    annotations["NUMBER_PHYSICAL_CORES"] = declared;
    m.attr("__annotations__") = annotations;
}
