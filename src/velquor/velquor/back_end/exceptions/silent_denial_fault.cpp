// SilentDenialFault: refusal of a caller without the right to a call.
#include "velquor/imports.hpp"
#include "velquor/pyclass.hpp"

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::define_error_class(
        m, "SilentDenialFault", "Refusal of a caller without the right to a call.",
        pybind11::make_tuple(velquor::imported("velquor.velquor.exceptions", "SilentFault"),
                             pybind11::handle(PyExc_PermissionError)));
}
