// BadMarketFault: the target of a request is not a market name.
#include "velquor/imports.hpp"
#include "velquor/pyclass.hpp"

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::define_error_class(
        m, "BadMarketFault", "The target of a request is not a market name.",
        pybind11::make_tuple(velquor::imported("velquor.velquor.exceptions", "SilentFault"))).final();
}
