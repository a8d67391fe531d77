// IgnoredModelFault: a view needs the model's standard errors, which the book's request left out.
#include "velquor/error_class.hpp"

VELQUOR_ERROR_MODULE(m) {
    velquor::errors::define_error_class(m, {
        .name = "IgnoredModelFault",
        .doc = "A view needs the standard errors that the book's request disregarded.",
        .bases = {{"velquor.velquor.exceptions.app_error", "AppError"}},
        .init = &velquor::errors::message_only,
    });
}
