// SilentMinorFault: quiet errors of minor consequence.
#include "velquor/imports.hpp"
#include "velquor/pyclass.hpp"

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::define_error_class(
        m, "SilentMinorFault", "Quiet errors of minor consequence.",
        pybind11::make_tuple(velquor::imported("velquor.velquor.exceptions.quiet.silent_fault", "SilentFault"),
                             velquor::imported("abc", "ABC")));
}
