// BlankTextFault: a required text argument of a request is empty.
#include "velquor/imports.hpp"
#include "velquor/pyclass.hpp"

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::define_error_class(
        m, "BlankTextFault", "A required text argument of a request is empty.",
        pybind11::make_tuple(velquor::imported("velquor.velquor.exceptions.app_error", "AppError")));
}
