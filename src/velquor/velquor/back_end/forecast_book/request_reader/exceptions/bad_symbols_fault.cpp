// BadSymbolsFault: no valid ticker is left in a request.
#include "velquor/pyclass.hpp"

namespace py = pybind11;

constexpr const char* kDoc = "No valid ticker is left in a request.";

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    m.doc() = kDoc;
    py::object silent_fault = py::module_::import("velquor.velquor.exceptions").attr("SilentFault");
    py::dict ns;
    ns["__doc__"] = kDoc;
    velquor::ClassBuilder(m, "BadSymbolsFault", py::make_tuple(silent_fault), ns).final();
}
