// LinkLostFault: the database connection was closed.
#include "velquor/error_class.hpp"

VELQUOR_ERROR_MODULE(m) {
    // Its two bases let a handler catch it either as a SilentMinorFault or as Python's
    // ConnectionError.
    velquor::errors::define_error_class(m, {
        .name = "LinkLostFault",
        .doc = "The database connection was closed.",
        .bases = {{"velquor.velquor.exceptions", "SilentMinorFault"}, PyExc_ConnectionError},
        .final = true,
    });
}
