// AbsentSymbolsFault: a request names no ticker at all.
#include "velquor/imports.hpp"
#include "velquor/pyclass.hpp"

namespace {
namespace py = pybind11;

// The constant is for callers that want a standard text; the class never substitutes it.
py::dict default_message() {
    py::dict annotations;
    annotations["DEFAULT_MESSAGE"] = velquor::imported("typing", "Final")[py::handle(reinterpret_cast<PyObject*>(&PyUnicode_Type))];
    py::dict ns;
    ns["__annotations__"] = annotations;
    ns["DEFAULT_MESSAGE"] = "Set of tickers is empty.";
    return ns;
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::define_error_class(m, "AbsentSymbolsFault", "A request names no ticker at all.",
                                py::make_tuple(velquor::imported("velquor.velquor.exceptions", "SilentFault")),
                                default_message());
}
