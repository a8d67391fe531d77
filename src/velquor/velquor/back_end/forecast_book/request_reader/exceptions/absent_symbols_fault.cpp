// AbsentSymbolsFault: a request names no ticker at all.
#include "velquor/imports.hpp"
#include "velquor/pyclass.hpp"

namespace py = pybind11;

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    // The constant is for callers that want a standard text; the class never substitutes it.
    velquor::define_error_class(m, "AbsentSymbolsFault", "A request names no ticker at all.",
                                py::make_tuple(velquor::imported("velquor.velquor.exceptions", "SilentFault")),
                                velquor::class_constants({{"DEFAULT_MESSAGE", "Final", velquor::type_handle(PyUnicode_Type),
                                                           py::str("Set of tickers is empty.")}}));
}
