// DailyRateLimitExceededError: the user's daily number of statements is used up.
#include "velquor/imports.hpp"
#include "velquor/pyclass.hpp"

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::define_error_class(
        m, "DailyRateLimitExceededError", "The user's daily number of statements is used up.",
        pybind11::make_tuple(velquor::imported("velquor.velquor.back_end.exceptions.rate_limit_exceeded_errors.base", "BaseRateLimitExceededError"))).final();
}
