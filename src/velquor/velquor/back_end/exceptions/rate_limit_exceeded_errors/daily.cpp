// DailyRateLimitExceededError: the user's daily number of statements is used up.
#include "velquor/error_class.hpp"

namespace {
constexpr const char* kBaseModule = "velquor.velquor.back_end.exceptions.rate_limit_exceeded_errors.base";
}  // namespace

VELQUOR_ERROR_MODULE(m) {
    velquor::errors::define_error_class(m, {
        .name = "DailyRateLimitExceededError",
        .doc = "The user's daily number of statements is used up.",
        .bases = {{kBaseModule, "BaseRateLimitExceededError"}},
        .final = true,
    });
}
