// LinkQuotaFault: the service accepts no more connections.
#include "velquor/imports.hpp"
#include "velquor/pyclass.hpp"

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::define_error_class(
        m, "LinkQuotaFault", "The service accepts no more connections.",
        pybind11::make_tuple(velquor::imported("velquor.velquor.exceptions", "SilentMinorFault"),
                             pybind11::handle(PyExc_ConnectionError))).final();
}
