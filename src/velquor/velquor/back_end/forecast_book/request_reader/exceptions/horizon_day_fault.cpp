// HorizonDayFault: the forecasted date of a request does not fit its issue days.
#include "velquor/pyclass.hpp"

namespace py = pybind11;

constexpr const char* kDoc = "The forecasted date of a request does not fit its issue days.";

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    m.doc() = kDoc;
    py::object app_error = py::module_::import("velquor.velquor.exceptions.app_error").attr("AppError");
    py::dict ns;
    ns["__doc__"] = kDoc;
    velquor::ClassBuilder(m, "HorizonDayFault", py::make_tuple(app_error), ns);
}
