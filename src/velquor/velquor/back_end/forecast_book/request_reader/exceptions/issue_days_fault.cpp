// IssueDaysFault: the first issue day of a request lies after the last.
#include "velquor/pyclass.hpp"

namespace py = pybind11;

constexpr const char* kDoc = "The first issue day of a request lies after the last.";

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    m.doc() = kDoc;
    py::object app_error = py::module_::import("velquor.velquor.exceptions.app_error").attr("AppError");
    py::dict ns;
    ns["__doc__"] = kDoc;
    velquor::ClassBuilder(m, "IssueDaysFault", py::make_tuple(app_error), ns);
}
