// DailyRateLimitExceededError: the user's daily number of statements is used up.
#include "velquor/pyclass.hpp"

namespace py = pybind11;

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    m.doc() = "The user's daily number of statements is used up.";
    py::object base_rate_limit_exceeded_error = py::module_::import("velquor.velquor.back_end.exceptions.rate_limit_exceeded_errors.base").attr("BaseRateLimitExceededError");
    velquor::ClassBuilder(m, "DailyRateLimitExceededError", py::make_tuple(base_rate_limit_exceeded_error)).final();
}
