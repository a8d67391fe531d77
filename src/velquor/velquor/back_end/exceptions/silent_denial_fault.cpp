// SilentDenialFault: refusal of a caller without the right to a call.
#include "velquor/pyclass.hpp"

namespace py = pybind11;

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    m.doc() = "Refusal of a caller without the right to a call.";
    py::object silent_fault = py::module_::import("velquor.velquor.exceptions").attr("SilentFault");
    velquor::ClassBuilder(m, "SilentDenialFault", py::make_tuple(silent_fault, py::handle(PyExc_PermissionError)));
}
