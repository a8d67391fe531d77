// BadMeasureFault: the metric of a request is not a metric name.
#include "velquor/imports.hpp"
#include "velquor/pyclass.hpp"

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::define_error_class(
        m, "BadMeasureFault", "The metric of a request is not a metric name.",
        pybind11::make_tuple(velquor::imported("velquor.velquor.exceptions", "SilentFault"))).final();
}
