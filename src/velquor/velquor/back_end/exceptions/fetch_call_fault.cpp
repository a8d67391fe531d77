// FetchCallFault: a statement failed for a reason the package does not recognise.
#include "velquor/error_class.hpp"

VELQUOR_ERROR_MODULE(m) {
    velquor::errors::define_error_class(m, {
        .name = "FetchCallFault",
        .doc = "A statement failed for a reason the package does not recognise.",
        .bases = {{"velquor.velquor.exceptions", "RecordedSilentFault"}},
        .final = true,
    });
}
