// SilentMinorFault: quiet errors of minor consequence.
#include "velquor/error_class.hpp"

VELQUOR_ERROR_MODULE(m) {
    // No .init is given, so construction is left to the bases, SilentFault first, then ABC.
    velquor::errors::define_error_class(m, {
        .name = "SilentMinorFault",
        .doc = "Quiet errors of minor consequence.",
        .bases = {{"velquor.velquor.exceptions.quiet.silent_fault", "SilentFault"}, {"abc", "ABC"}},
    });
}
