// BadSymbolsFault: no valid ticker is left in a request.
#include "velquor/imports.hpp"
#include "velquor/pyclass.hpp"

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::define_error_class(
        m, "BadSymbolsFault", "No valid ticker is left in a request.",
        pybind11::make_tuple(velquor::imported("velquor.velquor.exceptions", "SilentFault"))).final();
}
