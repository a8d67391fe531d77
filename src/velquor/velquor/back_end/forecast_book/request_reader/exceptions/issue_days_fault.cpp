// IssueDaysFault: the first issue day of a request lies after the last.
#include "velquor/imports.hpp"
#include "velquor/pyclass.hpp"

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::define_error_class(
        m, "IssueDaysFault", "The first issue day of a request lies after the last.",
        pybind11::make_tuple(velquor::imported("velquor.velquor.exceptions.app_error", "AppError")));
}
