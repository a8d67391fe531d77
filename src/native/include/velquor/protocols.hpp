// Python's object protocols from C++, with a failure of the protocol raised as its Python error.
#pragma once
#include "velquor/common.hpp"

namespace velquor {

// `a <op> b` as Python evaluates it (op: Py_LT, Py_LE, Py_EQ, Py_NE, Py_GT, Py_GE), as a truth.
bool compare(py::handle a, py::handle b, int op);

// `isinstance(obj, type)`; `type` may be a class with its own instance test.
bool is_instance(py::handle obj, py::handle type);

// `float(number)` of a float or of any object with `__float__` or `__index__`.
double as_double(py::handle number);

}  // namespace velquor
