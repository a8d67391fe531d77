// LinkLostFault: the database connection was closed.
#include "velquor/imports.hpp"
#include "velquor/pyclass.hpp"

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::define_error_class(
        m, "LinkLostFault", "The database connection was closed.",
        pybind11::make_tuple(velquor::imported("velquor.velquor.exceptions", "SilentMinorFault"),
                             pybind11::handle(PyExc_ConnectionError))).final();
}
