// LinkLostFault: the database connection was closed.
#include "velquor/pyclass.hpp"

namespace py = pybind11;

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    m.doc() = "The database connection was closed.";
    py::object silent_minor_fault = py::module_::import("velquor.velquor.exceptions").attr("SilentMinorFault");
    velquor::ClassBuilder(m, "LinkLostFault", py::make_tuple(silent_minor_fault, py::handle(PyExc_ConnectionError))).final();
}
