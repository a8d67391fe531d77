// BadSymbolsFault: no valid ticker is left in a request.
#include "velquor/error_class.hpp"

VELQUOR_ERROR_MODULE(m) {
    velquor::errors::define_error_class(m, {
        .name = "BadSymbolsFault",
        .doc = "No valid ticker is left in a request.",
        .bases = {{"velquor.velquor.exceptions", "SilentFault"}},
        .final = true,
    });
}
