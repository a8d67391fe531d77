// BadMeasureFault: the metric of a request is not a metric name.
#include "velquor/pyclass.hpp"

namespace py = pybind11;

constexpr const char* kDoc = "The metric of a request is not a metric name.";

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    m.doc() = kDoc;
    py::object silent_fault = py::module_::import("velquor.velquor.exceptions").attr("SilentFault");
    py::dict ns;
    ns["__doc__"] = kDoc;
    velquor::ClassBuilder(m, "BadMeasureFault", py::make_tuple(silent_fault), ns).final();
}
