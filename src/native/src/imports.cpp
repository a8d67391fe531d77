#include "velquor/imports.hpp"

#include <cstring>

#include "velquor/raising.hpp"

namespace velquor {

namespace {
constexpr const char* kCapiTable = "__velquor_capi__";

[[noreturn]] void import_failure(py::str message) { raise_error(PyExc_ImportError, message); }

// Every public name of `module`, as `from module import *` takes them.
void hold_public_names(py::module_ m, const py::module_& source) {
    for (py::handle name : source.attr("__all__")) m.attr(name) = source.attr(name);
}

const char* held_name(const Import& row) {
    if (row.as == nullptr || *row.as != '\0') return row.as;
    return row.name != nullptr ? row.name : row.module;
}

void bind_import(py::module_ m, const Import& row) {
    py::module_ source = py::module_::import(row.module);
    if (row.name != nullptr && std::strcmp(row.name, "*") == 0) {
        hold_public_names(m, source);
        return;
    }
    py::object value = row.name != nullptr ? py::object(source.attr(row.name)) : py::object(source);
    const char* as = held_name(row);
    if (as != nullptr) m.attr(as) = value;
    row.target.bind(m, as, std::move(value));
}
}  // namespace

py::object imported(const char* module, const char* name) { return py::module_::import(module).attr(name); }

void ImportTarget::bind(py::module_ m, const char* held_as, py::object value) const {
    if (kept_ != nullptr) *kept_ = keep(std::move(value));
    if (late_ != nullptr) {
        // A late-bound name is looked up in the module's namespace, so it must be held there.
        if (held_as == nullptr) raise_error(PyExc_ImportError, "a late-bound import must be held by the module");
        *late_ = LateBound(m, held_as);
    }
}

void bind_imports(py::module_ m, std::span<const Import> table) {
    for (const Import& row : table) bind_import(m, row);
}

PyTypeObject* import_type(const char* module, const char* name, Py_ssize_t basicsize) {
    py::object candidate = imported(module, name);
    if (!PyType_Check(candidate.ptr()))
        import_failure(py::str("{}.{} is not a type").format(module, name));
    auto* type = reinterpret_cast<PyTypeObject*>(candidate.ptr());
    if (type->tp_basicsize != basicsize)
        import_failure(py::str("{}.{} has another layout: expected {} bytes per instance, got {}")
                           .format(module, name, basicsize, type->tp_basicsize));
    // The module keeps the type alive; the binding module keeps its own reference for good.
    return reinterpret_cast<PyTypeObject*>(keep(std::move(candidate)).ptr());
}

void export_entry_point(py::module_ m, const char* name, void* fn, const char* signature) {
    if (!py::hasattr(m, kCapiTable)) m.attr(kCapiTable) = py::dict();
    m.attr(kCapiTable)[name] = py::capsule(fn, signature);
}

void* import_entry_point(const char* module, const char* name, const char* signature) {
    py::module_ source = py::module_::import(module);
    py::dict table = py::hasattr(source, kCapiTable) ? py::dict(source.attr(kCapiTable)) : py::dict();
    if (!table.contains(name))
        import_failure(py::str("{} does not export the C function {}").format(module, name));
    py::object capsule = table[name];
    const char* published = PyCapsule_GetName(capsule.ptr());
    if (published == nullptr || std::strcmp(published, signature) != 0)
        import_failure(py::str("{}.{} has signature '{}', expected '{}'")
                           .format(module, name, published ? published : "", signature));
    void* fn = PyCapsule_GetPointer(capsule.ptr(), signature);
    if (fn == nullptr) throw py::error_already_set();
    return fn;
}

py::object LateModule::get() const { return owned(PyImport_ImportModule(name_)); }

}  // namespace velquor
