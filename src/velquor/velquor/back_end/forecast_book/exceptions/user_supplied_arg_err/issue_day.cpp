// UserSuppliedIssueDayError: the issue day a user gave to a view is not one of the book's.
#include "velquor/error_class.hpp"

namespace {
constexpr const char* kBaseModule = "velquor.velquor.back_end.forecast_book.exceptions.user_supplied_arg_err.base";
}  // namespace

VELQUOR_ERROR_MODULE(m) {
    velquor::errors::define_error_class(m, {
        .name = "UserSuppliedIssueDayError",
        .doc = "The issue day a user gave to a view is not one of the book's.",
        .bases = {{kBaseModule, "UserSuppliedArgumentError"}},
        .constants = {{"MESSAGE_HEAD", "ClassVar", "No match for user supplied issue day"}},
        .final = true,
    });
}
