// Load-time bindings between modules: extension types taken with a layout check, and C-level entry
// points published in a module's `__velquor_capi__` table of capsules (name -> capsule whose name
// is the function's signature). A missing module, type or entry point, a differing layout or a
// differing signature fails the import of the module that binds it with ImportError.
#pragma once
#include "velquor/common.hpp"

namespace velquor {

inline constexpr const char* kCapiTable = "__velquor_capi__";

// Takes `module.name`, which must be a type whose instances are exactly `basicsize` bytes.
PyTypeObject* import_type(const char* module, const char* name, Py_ssize_t basicsize);

// Publishes `fn` under `name` in the module's entry-point table.
void export_entry_point(py::module_ m, const char* name, void* fn, const char* signature);

// Finds `name` in the entry-point table of `module`, published with `signature`.
void* import_entry_point(const char* module, const char* name, const char* signature);

template <typename Fn>
Fn* import_entry_point_as(const char* module, const char* name, const char* signature) {
    return reinterpret_cast<Fn*>(import_entry_point(module, name, signature));
}

}  // namespace velquor

namespace velquor {

// A C entry point `PyObject *(PyObject *)` around `F`: a new reference, or nullptr with the error set.
template <py::str (*F)(py::handle)>
PyObject* unary_entry_point_impl(PyObject* arg) {
    return guarded([arg] { return F(arg).release().ptr(); });
}

template <py::str (*F)(py::handle)>
void* unary_entry_point() {
    return reinterpret_cast<void*>(&unary_entry_point_impl<F>);
}

}  // namespace velquor
