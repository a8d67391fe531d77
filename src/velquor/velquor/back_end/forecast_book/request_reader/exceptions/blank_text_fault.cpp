// BlankTextFault: a required text argument of a request is empty.
#include "velquor/error_class.hpp"

VELQUOR_ERROR_MODULE(m) {
    velquor::errors::define_error_class(m, {
        .name = "BlankTextFault",
        .doc = "A required text argument of a request is empty.",
        .bases = {{"velquor.velquor.exceptions.app_error", "AppError"}},
        .init = &velquor::errors::message_only,
    });
}
