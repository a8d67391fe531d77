// BadMarketFault: the target of a request is not a market name.
#include "velquor/error_class.hpp"

VELQUOR_ERROR_MODULE(m) {
    velquor::errors::define_error_class(m, {
        .name = "BadMarketFault",
        .doc = "The target of a request is not a market name.",
        .bases = {{"velquor.velquor.exceptions", "SilentFault"}},
        .final = true,
    });
}
