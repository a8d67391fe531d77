#include "velquor/access_key.hpp"

#include "velquor/argcheck.hpp"
#include "velquor/errors.hpp"

namespace velquor {

py::str internal_access_key() { return py::str(kInternalAccessKey.data(), kInternalAccessKey.size()); }

void validate_access_key(py::handle key) {
    if (utf8(key) == kInternalAccessKey) return;
    py::object denial = exception_class("velquor.velquor.back_end.exceptions.silent_denial_fault", "SilentDenialFault");
    raise(denial("Wrong access key."));
}

}  // namespace velquor
