// BadMarketFault: the target of a request is not a market name.
#include "velquor/pyclass.hpp"

namespace py = pybind11;

constexpr const char* kDoc = "The target of a request is not a market name.";

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    m.doc() = kDoc;
    py::object silent_fault = py::module_::import("velquor.velquor.exceptions").attr("SilentFault");
    py::dict ns;
    ns["__doc__"] = kDoc;
    velquor::ClassBuilder(m, "BadMarketFault", py::make_tuple(silent_fault), ns).final();
}
