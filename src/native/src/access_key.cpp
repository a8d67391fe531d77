#include "velquor/access_key.hpp"

#include "velquor/imports.hpp"
#include "velquor/raising.hpp"

namespace velquor {

py::str internal_access_key() { return py::str(kInternalAccessKey.data(), kInternalAccessKey.size()); }

void validate_access_key(py::handle key) {
    // Compared as code points, so that any text, even one that has no UTF-8 form, is simply refused.
    if (PyUnicode_CompareWithASCIIString(key.ptr(), kInternalAccessKey.data()) == 0) return;
    py::object denial = imported("velquor.velquor.back_end.exceptions.silent_denial_fault", "SilentDenialFault");
    raise(denial("Wrong access key."));
}

}  // namespace velquor
