// IssueDaysFault: the first issue day of a request lies after the last.
#include "velquor/error_class.hpp"

VELQUOR_ERROR_MODULE(m) {
    velquor::errors::define_error_class(m, {
        .name = "IssueDaysFault",
        .doc = "The first issue day of a request lies after the last.",
        .bases = {{"velquor.velquor.exceptions.app_error", "AppError"}},
        .init = &velquor::errors::message_only,
    });
}
