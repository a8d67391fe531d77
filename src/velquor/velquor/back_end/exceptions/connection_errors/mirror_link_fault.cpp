// MirrorLinkFault: the database could not be reached.
#include "velquor/pyclass.hpp"

namespace py = pybind11;

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    m.doc() = "The database could not be reached.";
    py::object recorded_silent_fault = py::module_::import("velquor.velquor.exceptions").attr("RecordedSilentFault");
    velquor::ClassBuilder(m, "MirrorLinkFault", py::make_tuple(recorded_silent_fault, py::handle(PyExc_ConnectionError))).final();
}
