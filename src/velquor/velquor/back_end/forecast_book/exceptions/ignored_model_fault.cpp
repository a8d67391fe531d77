// IgnoredModelFault: a view needs the model's standard errors, which the book's request left out.
#include "velquor/imports.hpp"
#include "velquor/pyclass.hpp"

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::define_error_class(
        m, "IgnoredModelFault", "A view needs the standard errors that the book's request disregarded.",
        pybind11::make_tuple(velquor::imported("velquor.velquor.exceptions.app_error", "AppError")));
}
