#include "velquor/imports.hpp"

#include <cstring>
#include <vector>

#include "velquor/raising.hpp"
#include "velquor/text.hpp"

namespace velquor {

namespace {
constexpr const char* kCapiTable = "__velquor_capi__";

[[noreturn]] void import_failure(py::str message) { raise_error(PyExc_ImportError, message); }

// Every public name of `module`, as `from module import *` takes them.
void hold_public_names(py::module_ m, const py::module_& source) {
    for (py::handle name : source.attr("__all__"_name)) m.attr(name) = source.attr(name);
}

const char* held_name(const Import& row) {
    if (row.as == nullptr || *row.as != '\0') return row.as;
    return row.name != nullptr ? row.name : row.module;
}

// A held name whose import waits for its first access.
struct HeldOnFirstUse {
    const char* held_as;
    const char* module;
    const char* name;
};

// The module's `__getattr__`, which the import system asks only for names missing from the
// namespace: it imports a name held on first use and stores it there, so that it is asked once.
py::cpp_function first_use_lookup(py::module_ m, std::vector<HeldOnFirstUse> held) {
    py::handle module = m;   // the module outlives its own namespace's entries
    return py::cpp_function(
        [module, held](py::str name) -> py::object {
            for (const HeldOnFirstUse& entry : held) {
                if (!equals(name, entry.held_as)) continue;
                py::object value = imported(entry.module, entry.name);
                module.attr(entry.held_as) = value;
                return value;
            }
            raise_error(PyExc_AttributeError,
                        py::str("module '{}' has no attribute '{}'").format(module.attr("__name__"_name), name));
        },
        py::name("__getattr__"), py::arg("name"));
}

// The module's `__dir__`: its namespace and the names held on first use that are not there yet.
py::cpp_function first_use_listing(py::module_ m, std::vector<HeldOnFirstUse> held) {
    py::handle module = m;
    return py::cpp_function(
        [module, held]() {
            py::dict names = module.attr("__dict__"_name);
            py::list listing(0);
            for (auto entry : names) listing.append(entry.first);
            for (const HeldOnFirstUse& entry : held)
                if (!names.contains(entry.held_as)) listing.append(py::str(entry.held_as));
            return listing;
        },
        py::name("__dir__"));
}

void install_first_use_lookup(py::module_ m, std::vector<HeldOnFirstUse> held) {
    if (held.empty()) return;
    m.attr("__dir__"_name) = first_use_listing(m, held);
    m.attr("__getattr__"_name) = first_use_lookup(m, std::move(held));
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

void ImportTarget::defer(py::module_ m, const char* held_as, const char* module, const char* name) const {
    if (first_use_ != nullptr) *first_use_ = FirstUse(module, name);
    if (late_ != nullptr) *late_ = LateBound(m, held_as);
}

py::handle FirstUse::get() {
    if (value_) return value_;
    py::object value = imported(module_, name_);   // may let another thread run and resolve it first
    if (!value_) value_ = keep(std::move(value));
    return value_;
}

void bind_imports(py::module_ m, std::span<const Import> table) {
    std::vector<HeldOnFirstUse> held_on_first_use;
    for (const Import& row : table) {
        if (!row.on_first_access) {
            bind_import(m, row);
            continue;
        }
        const char* as = held_name(row);
        if (row.name == nullptr || as == nullptr)
            raise_error(PyExc_ImportError, "a name imported on first use is a held name of a module");
        row.target.defer(m, as, row.module, row.name);
        held_on_first_use.push_back({as, row.module, row.name});
    }
    install_first_use_lookup(m, std::move(held_on_first_use));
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

py::object LateModule::get() const { return py::module_::import(name_); }

}  // namespace velquor
