// LinkQuotaFault: the service accepts no more connections.
#include "velquor/error_class.hpp"

VELQUOR_ERROR_MODULE(m) {
    velquor::errors::define_error_class(m, {
        .name = "LinkQuotaFault",
        .doc = "The service accepts no more connections.",
        .bases = {{"velquor.velquor.exceptions", "SilentMinorFault"}, PyExc_ConnectionError},
        .final = true,
    });
}
