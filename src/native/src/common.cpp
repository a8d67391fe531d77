/*
 * Wraps C API truth and isinstance tests as bools that raise on error, interns C strings, and
 * reports whether assertions are enabled.
 */
#include "velquor/common.hpp"

namespace velquor {

bool truth(py::handle value) {
    const int result = PyObject_IsTrue(value.ptr());
    if (result < 0) throw py::error_already_set();
    return result == 1;
}

bool is_instance(py::handle obj, py::handle type) {
    const int result = PyObject_IsInstance(obj.ptr(), type.ptr());
    if (result < 0) throw py::error_already_set();
    return result == 1;
}

py::handle interned(const char* text) { return keep(owned(PyUnicode_InternFromString(text))); }

bool assertions_enabled() {
    // Computed on the first call only: sys.flags.optimize is 0 unless Python runs with -O.
    static const bool enabled = py::module_::import("sys").attr("flags"_name).attr("optimize"_name).cast<int>() == 0;
    return enabled;
}

}  // namespace velquor
