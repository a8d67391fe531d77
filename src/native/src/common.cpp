#include "velquor/common.hpp"

namespace velquor {

bool assertions_enabled() {
    static const bool enabled = py::module_::import("sys").attr("flags").attr("optimize").cast<int>() == 0;
    return enabled;
}

void raise_assertion() {
    PyErr_SetNone(PyExc_AssertionError);
    throw py::error_already_set();
}

}  // namespace velquor
