// SilentDenialFault: refusal of a caller without the right to a call.
#include "velquor/error_class.hpp"

VELQUOR_ERROR_MODULE(m) {
    velquor::errors::define_error_class(m, {
        .name = "SilentDenialFault",
        .doc = "Refusal of a caller without the right to a call.",
        .bases = {{"velquor.velquor.exceptions", "SilentFault"}, PyExc_PermissionError},
    });
}
