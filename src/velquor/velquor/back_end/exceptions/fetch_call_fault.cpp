// FetchCallFault: a statement failed for a reason the package does not recognise.
#include "velquor/imports.hpp"
#include "velquor/pyclass.hpp"

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::define_error_class(
        m, "FetchCallFault", "A statement failed for a reason the package does not recognise.",
        pybind11::make_tuple(velquor::imported("velquor.velquor.exceptions", "RecordedSilentFault"))).final();
}
