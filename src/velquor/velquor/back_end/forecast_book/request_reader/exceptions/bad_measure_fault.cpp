// BadMeasureFault: the metric of a request is not a metric name.
#include "velquor/error_class.hpp"

VELQUOR_ERROR_MODULE(m) {
    velquor::errors::define_error_class(m, {
        .name = "BadMeasureFault",
        .doc = "The metric of a request is not a metric name.",
        .bases = {{"velquor.velquor.exceptions", "SilentFault"}},
        .final = true,
    });
}
