// FetchCallFault: a statement failed for a reason the package does not recognise.
#include "velquor/pyclass.hpp"

namespace py = pybind11;

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    m.doc() = "A statement failed for a reason the package does not recognise.";
    py::object recorded_silent_fault = py::module_::import("velquor.velquor.exceptions").attr("RecordedSilentFault");
    velquor::ClassBuilder(m, "FetchCallFault", py::make_tuple(recorded_silent_fault)).final();
}
