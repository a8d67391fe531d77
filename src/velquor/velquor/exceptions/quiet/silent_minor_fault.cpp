// SilentMinorFault: quiet errors of minor consequence.
#include "velquor/pyclass.hpp"

namespace py = pybind11;

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    m.doc() = "Quiet errors of minor consequence.";
    py::object silent_fault = py::module_::import("velquor.velquor.exceptions.quiet.silent_fault").attr("SilentFault");
    py::object abc = py::module_::import("abc").attr("ABC");
    velquor::ClassBuilder(m, "SilentMinorFault", py::make_tuple(silent_fault, abc));
}
