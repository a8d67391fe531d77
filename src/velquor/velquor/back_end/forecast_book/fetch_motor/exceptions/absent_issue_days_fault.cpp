// MissingIssueDaysFault: no trading day lies between the request's first and last issue day.
#include "velquor/imports.hpp"
#include "velquor/pyclass.hpp"

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::define_error_class(
        m, "MissingIssueDaysFault", "No trading day lies between the request's first and last issue day.",
        pybind11::make_tuple(velquor::imported("velquor.velquor.exceptions", "SilentFault")));
}
