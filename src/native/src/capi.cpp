/*
 * Passes types and raw C function pointers between extension modules through Python's import
 * system. import_type fetches a class and accepts it only if it is a type whose instance size
 * matches the caller's expectation. export_entry_point files a function pointer in a per-module
 * dict under kCapiTable, wrapped in a capsule whose name is a signature string, and
 * import_entry_point returns that pointer only if the capsule's name equals the signature the
 * caller expects. Every failure surfaces as ImportError.
 */
#include "velquor/capi.hpp"

#include <cstring>

namespace velquor {

namespace {
// The ImportError is set first, so the thrown error_already_set carries it to the caller.
[[noreturn]] void import_failure(py::str message) {
    PyErr_SetObject(PyExc_ImportError, message.ptr());
    throw py::error_already_set();
}
}  // namespace

PyTypeObject* import_type(const char* module, const char* name, Py_ssize_t basicsize) {
    py::object candidate = py::module_::import(module).attr(name);
    if (!PyType_Check(candidate.ptr()))
        import_failure(py::str("{}.{} is not a type").format(module, name));
    auto* type = reinterpret_cast<PyTypeObject*>(candidate.ptr());
    // Instance size is the only layout check, so a struct compiled against a different definition
    // is refused at import time rather than misread later.
    if (type->tp_basicsize != basicsize)
        import_failure(py::str("{}.{} has another layout: expected {} bytes per instance, got {}")
                           .format(module, name, basicsize, type->tp_basicsize));
    // The module keeps the type alive; the binding module keeps its own reference for good.
    return reinterpret_cast<PyTypeObject*>(keep(std::move(candidate)).ptr());
}

void export_entry_point(py::module_ m, const char* name, void* fn, const char* signature) {
    // The dict is created on the first export; a second export under the same name replaces the
    // first.
    if (!py::hasattr(m, kCapiTable)) m.attr(kCapiTable) = py::dict();
    m.attr(kCapiTable)[name] = py::capsule(fn, signature);
}

void* import_entry_point(const char* module, const char* name, const char* signature) {
    py::module_ source = py::module_::import(module);
    // A module without the table counts as exporting nothing, giving the "does not export" message
    // instead of an AttributeError.
    py::dict table = py::hasattr(source, kCapiTable) ? py::dict(source.attr(kCapiTable)) : py::dict();
    if (!table.contains(name))
        import_failure(py::str("{} does not export the C function {}").format(module, name));
    py::object capsule = table[name];
    const char* published = PyCapsule_GetName(capsule.ptr());
    // The capsule's name is the signature, so the pointer is only handed out to a caller declaring
    // the same function type.
    if (published == nullptr || std::strcmp(published, signature) != 0)
        import_failure(py::str("{}.{} has signature '{}', expected '{}'")
                           .format(module, name, published ? published : "", signature));
    void* fn = PyCapsule_GetPointer(capsule.ptr(), signature);
    if (fn == nullptr) throw py::error_already_set();
    return fn;
}

}  // namespace velquor
