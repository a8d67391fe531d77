// Functions made from PyMethodDef entries rather than pybind11: for calls that must follow
// Python's own argument rules (METH_O takes exactly one positional argument, METH_VARARGS no
// keyword), that run often enough for pybind11's dispatch to show, or that take a secret.
#pragma once
#include "velquor/common.hpp"

namespace velquor {

// A METH_VARARGS | METH_KEYWORDS function (self, args, kwargs) as a PyMethodDef entry stores it.
template <typename F>
PyCFunction with_keywords(F* function) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

// A METH_FASTCALL | METH_KEYWORDS function as a PyMethodDef entry stores it.
using FastcallWithKeywords = PyObject* (*)(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
inline PyCFunction fastcall_with_keywords(FastcallWithKeywords function) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

// Adds every function of the null-terminated `table` to the module. The table must outlive it.
void add_functions(py::module_ m, PyMethodDef* table);

// A new builtin function of module `m` made from `def` (which must outlive it), with `self` as
// the first argument of every call: how a C function keeps what it closes over.
py::object bound_function(PyMethodDef& def, py::handle self, py::module_ m);

}  // namespace velquor
