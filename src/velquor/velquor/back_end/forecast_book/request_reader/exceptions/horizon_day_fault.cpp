// HorizonDayFault: the forecasted date of a request does not fit its issue days.
#include "velquor/error_class.hpp"

VELQUOR_ERROR_MODULE(m) {
    velquor::errors::define_error_class(m, {
        .name = "HorizonDayFault",
        .doc = "The forecasted date of a request does not fit its issue days.",
        .bases = {{"velquor.velquor.exceptions.app_error", "AppError"}},
        .init = &velquor::errors::message_only,
    });
}
