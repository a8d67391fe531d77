// MirrorLinkFault: the database could not be reached.
#include "velquor/error_class.hpp"

VELQUOR_ERROR_MODULE(m) {
    velquor::errors::define_error_class(m, {
        .name = "MirrorLinkFault",
        .doc = "The database could not be reached.",
        .bases = {{"velquor.velquor.exceptions", "RecordedSilentFault"}, PyExc_ConnectionError},
        .final = true,
    });
}
