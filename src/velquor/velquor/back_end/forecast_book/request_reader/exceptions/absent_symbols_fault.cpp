// AbsentSymbolsFault: a request names no ticker at all.
#include "velquor/error_class.hpp"

VELQUOR_ERROR_MODULE(m) {
    // The constant is for callers that want a standard text; the class never substitutes it.
    velquor::errors::define_error_class(m, {
        .name = "AbsentSymbolsFault",
        .doc = "A request names no ticker at all.",
        .bases = {{"velquor.velquor.exceptions", "SilentFault"}},
        .constants = {{"DEFAULT_MESSAGE", "Final", "Set of tickers is empty."}},
    });
}
