// MissingIssueDaysFault: no trading day lies between the request's first and last issue day.
#include "velquor/error_class.hpp"

VELQUOR_ERROR_MODULE(m) {
    velquor::errors::define_error_class(m, {
        .name = "MissingIssueDaysFault",
        .doc = "No trading day lies between the request's first and last issue day.",
        .bases = {{"velquor.velquor.exceptions", "SilentFault"}},
    });
}
