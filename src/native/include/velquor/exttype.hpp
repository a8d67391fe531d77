// Extension types whose C layout other modules bind, made from a PyType_Spec, and the layouts
// themselves: a module that extends or binds one of these types includes this header.
#pragma once
#include "velquor/common.hpp"

namespace velquor {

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
