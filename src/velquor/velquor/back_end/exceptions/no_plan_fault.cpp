// NoPlanFault: the user's plans do not cover the data asked for.
#include "velquor/imports.hpp"
#include "velquor/pyclass.hpp"

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::define_error_class(
        m, "NoPlanFault", "The user's plans do not cover the data asked for.",
        pybind11::make_tuple(velquor::imported("velquor.velquor.exceptions", "SilentFault")));
}
