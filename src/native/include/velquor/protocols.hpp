// Python's object protocols from C++, with a failure of the protocol raised as its Python error
// (the truth and instance tests are in common.hpp).
#pragma once
#include "velquor/common.hpp"

namespace velquor {

// `a <op> b` as Python evaluates it (op: Py_LT, Py_LE, Py_EQ, Py_NE, Py_GT, Py_GE), as a truth.
bool compare(py::handle a, py::handle b, int op);

// `float(number)` of a float or of any object with `__float__` or `__index__`.
double as_double(py::handle number);

}  // namespace velquor
