// AbsentSymbolsFault: a request names no ticker at all.
#include "velquor/pyclass.hpp"

namespace {
namespace py = pybind11;

constexpr const char* kDoc = "A request names no ticker at all.";

// The constant is for callers that want a standard text; the class never substitutes it.
py::dict class_namespace() {
    py::dict annotations;
    annotations["DEFAULT_MESSAGE"] = py::module_::import("typing").attr("Final")[py::handle(reinterpret_cast<PyObject*>(&PyUnicode_Type))];
    py::dict ns;
    ns["__doc__"] = kDoc;
    ns["__annotations__"] = annotations;
    ns["DEFAULT_MESSAGE"] = "Set of tickers is empty.";
    return ns;
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    m.doc() = kDoc;
    py::object silent_fault = py::module_::import("velquor.velquor.exceptions").attr("SilentFault");
    velquor::ClassBuilder(m, "AbsentSymbolsFault", py::make_tuple(silent_fault), class_namespace());
}
