// BlankTextFault: a required text argument of a request is empty.
#include "velquor/pyclass.hpp"

namespace py = pybind11;

constexpr const char* kDoc = "A required text argument of a request is empty.";

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    m.doc() = kDoc;
    py::object app_error = py::module_::import("velquor.velquor.exceptions.app_error").attr("AppError");
    py::dict ns;
    ns["__doc__"] = kDoc;
    velquor::ClassBuilder(m, "BlankTextFault", py::make_tuple(app_error), ns);
}
