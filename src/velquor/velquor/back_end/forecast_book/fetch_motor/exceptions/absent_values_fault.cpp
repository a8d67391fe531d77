// AbsentValuesFault: the store holds no forecast for any chunk of a request.
#include "velquor/imports.hpp"
#include "velquor/pyclass.hpp"

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::define_error_class(
        m, "AbsentValuesFault", "The store holds no forecast for any chunk of a request.",
        pybind11::make_tuple(velquor::imported("velquor.velquor.exceptions", "SilentFault"))).final();
}
