// HorizonDayFault: the forecasted date of a request does not fit its issue days.
#include "velquor/imports.hpp"
#include "velquor/pyclass.hpp"

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::define_error_class(
        m, "HorizonDayFault", "The forecasted date of a request does not fit its issue days.",
        pybind11::make_tuple(velquor::imported("velquor.velquor.exceptions.app_error", "AppError")));
}
