/*
 * Thin wrappers over CPython calls that turn their error returns into pybind11 exceptions.
 */
#include "velquor/protocols.hpp"

namespace velquor {

bool compare(py::handle a, py::handle b, int op) {
    const int result = PyObject_RichCompareBool(a.ptr(), b.ptr(), op);
    if (result < 0) throw py::error_already_set();
    return result != 0;
}

double as_double(py::handle number) {
    const double value = PyFloat_AsDouble(number.ptr());
    // -1.0 is also a valid result, so only a pending error marks a failure.
    if (value == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return value;
}

}  // namespace velquor
