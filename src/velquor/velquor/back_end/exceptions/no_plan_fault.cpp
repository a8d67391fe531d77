// NoPlanFault: the user's plans do not cover the data asked for.
#include "velquor/error_class.hpp"

VELQUOR_ERROR_MODULE(m) {
    velquor::errors::define_error_class(m, {
        .name = "NoPlanFault",
        .doc = "The user's plans do not cover the data asked for.",
        .bases = {{"velquor.velquor.exceptions", "SilentFault"}},
    });
}
