// Extension types whose C layout other modules bind, made from a PyType_Spec, and the layouts
// themselves: a module that extends or binds one of these types includes this header.
#pragma once
#include "velquor/common.hpp"

namespace velquor {

// A PyMethodDef entry's function that takes (self, args, kwargs), as METH_KEYWORDS wants it.
template <typename F>
PyCFunction with_keywords(F* function) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

// `__reduce__` (METH_NOARGS) and `__reduce_ex__` (METH_O) of C types that cannot be pickled or
// copied: both raise TypeError with the fixed text.
PyObject* refuse_reduce_method(PyObject* self, PyObject* arg);

// Creates the type (its spec name is the full dotted name) and adds it to the module.
py::object add_type(py::module_ m, PyType_Spec& spec, py::handle bases = py::handle());

// `DummyExtensionType`: the object header and an instance-dictionary pointer.
struct DummyExtensionObject {
    PyObject_HEAD
    PyObject* dict;
};

// `FrozenSeq`: a list with nothing added.
using FrozenSeqObject = PyListObject;

}  // namespace velquor
