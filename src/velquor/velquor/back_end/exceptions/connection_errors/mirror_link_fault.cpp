// MirrorLinkFault: the database could not be reached.
#include "velquor/imports.hpp"
#include "velquor/pyclass.hpp"

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::define_error_class(
        m, "MirrorLinkFault", "The database could not be reached.",
        pybind11::make_tuple(velquor::imported("velquor.velquor.exceptions", "RecordedSilentFault"),
                             pybind11::handle(PyExc_ConnectionError))).final();
}
