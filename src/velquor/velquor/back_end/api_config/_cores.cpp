// The processor core counts, taken once when the module is imported.
#include "velquor/common.hpp"
#include "velquor/pyclass.hpp"

namespace py = pybind11;

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    m.doc() = "Logical and physical processor core counts of this machine.";
    m.attr("Final") = py::module_::import("typing").attr("Final");
    m.attr("PositiveInt") = py::module_::import("pydantic").attr("PositiveInt");
    m.attr("cpu_count") = py::module_::import("psutil").attr("cpu_count");
    py::object cpu_count = m.attr("cpu_count"), positive_int = m.attr("PositiveInt");
    velquor::module_constants(m, {{"NUMBER_LOGICAL_CORES", "Final", positive_int, cpu_count(py::arg("logical") = true)},
                                  {"NUMBER_PHYSICAL_CORES", "Final", positive_int, cpu_count(py::arg("logical") = false)}});
}
