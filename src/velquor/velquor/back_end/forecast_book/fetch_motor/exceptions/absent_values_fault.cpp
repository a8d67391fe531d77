// AbsentValuesFault: the store holds no forecast for any chunk of a request.
#include "velquor/error_class.hpp"

VELQUOR_ERROR_MODULE(m) {
    velquor::errors::define_error_class(m, {
        .name = "AbsentValuesFault",
        .doc = "The store holds no forecast for any chunk of a request.",
        .bases = {{"velquor.velquor.exceptions", "SilentFault"}},
        .final = true,
    });
}
