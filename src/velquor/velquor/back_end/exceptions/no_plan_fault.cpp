// NoPlanFault: the user's plans do not cover the data asked for.
#include "velquor/pyclass.hpp"

namespace py = pybind11;

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    m.doc() = "The user's plans do not cover the data asked for.";
    py::object silent_fault = py::module_::import("velquor.velquor.exceptions").attr("SilentFault");
    velquor::ClassBuilder(m, "NoPlanFault", py::make_tuple(silent_fault));
}
