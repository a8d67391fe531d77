// The helper layer shared by every module, one header per concern (namespace velquor):
//
//   common.hpp      this index; the pybind11 alias, objects kept for good, checked C API results, truth
//   guard.hpp       the one way from a C++ exception to the pending Python error (C slots, entry points)
//   raising.hpp     raising: without a cause, builtin errors, formatted messages, while one is handled
//   argcheck.hpp    exact-type argument checks and their fixed messages
//   arguments.hpp   argument parsing that never shows values: C slots and C methods, `name(x, /, *, access_key)` vectorcalls
//   cfunctions.hpp  functions made from PyMethodDef entries (module functions, bound C functions)
//   text.hpp        UTF-8 views and strict decoding
//   imports.hpp     other modules' names: imported now, bound at load by one table, types, entry points
//   module.hpp      what a module knows about itself: logger, folder, late-bound globals
//   exttype.hpp     types made from a PyType_Spec; their GC slots generated from their object fields
//   pickling.hpp    the fixed refusal of pickling and copying
//   pyclass.hpp     classes whose bases are Python classes (ClassBuilder), the thread-safe cached property
//   pybind_class.hpp pybind11 classes usable only once constructed; internal classes; a method's checked self
//   secrets.hpp     secrets kept out of encoding and decoding errors
//   context.hpp     `with` blocks from C++
//   files.hpp       files replaced atomically
//   user_folders.hpp the add-in's folder among the user's files (AppData, else the home folder)
//   reference_tables.hpp the reference tables a client may read, and the denial of any other
//   signed_function.hpp functions made in C++ that show a Python signature (for validators and help)
//   access_key.hpp  the internal access key and its check
//   abi/            the layouts and entry points that modules bind at load: dummy_extension_type,
//                   frozen_seq, encrypter, text_kit
//   pch.hpp         the precompiled header (build only; never include it)
//
// How a new module uses it:
//   1. include the header of each concern it uses; its private code goes in an anonymous namespace;
//   2. list every name it takes from other modules in one `velquor::Import` table, bound first in init;
//   3. build classes with ClassBuilder (Python bases), `velquor::define_class` (plain pybind11 types) or,
//      for a fixed C layout, a PyType_Spec whose GC slots come from `velquor::ObjectFields`;
//   4. run every C slot's body in `velquor::guarded`, and raise only through raising.hpp / argcheck.hpp.
#pragma once
#include <pybind11/pybind11.h>

// Declared once for every source that includes the helper layer.
namespace py = pybind11;

namespace velquor {

// Python objects a module keeps for the life of the process. They are never released:
// running their destructors after the interpreter has finalised would crash at exit.
inline py::handle keep(py::object obj) { return obj.release(); }

// Raises the error a C API call has just set (it returned NULL or another failure value).
[[noreturn]] inline void raise_pending() { throw py::error_already_set(); }

// Status of a C API call that returns -1 with an error set on failure; raises that error.
inline int checked(int status) {
    if (status < 0) raise_pending();
    return status;
}

// Takes the new reference a C API call returned; nullptr means that the call set an error.
inline py::object owned(PyObject* result) {
    if (result == nullptr) raise_pending();
    return py::reinterpret_steal<py::object>(result);
}

// A builtin type as a handle, e.g. for a base tuple or an annotation.
inline py::handle type_handle(PyTypeObject& type) { return reinterpret_cast<PyObject*>(&type); }

// `bool(value)`, as `if value:` tests it; an error of the test propagates.
bool truth(py::handle value);

// `isinstance(obj, type)`; an error of the test propagates.
bool is_instance(py::handle obj, py::handle type);

// False when the interpreter runs with -O: `assert`-like checks of the package are skipped then.
bool assertions_enabled();

}  // namespace velquor
