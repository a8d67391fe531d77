// LinkQuotaFault: the service accepts no more connections.
#include "velquor/pyclass.hpp"

namespace py = pybind11;

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    m.doc() = "The service accepts no more connections.";
    py::object silent_minor_fault = py::module_::import("velquor.velquor.exceptions").attr("SilentMinorFault");
    velquor::ClassBuilder(m, "LinkQuotaFault", py::make_tuple(silent_minor_fault, py::handle(PyExc_ConnectionError))).final();
}
