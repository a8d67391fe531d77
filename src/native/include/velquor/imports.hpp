// Names of other modules: imported now, bound at load through one table, extension types taken
// with a layout check, and C-level entry points published in a module's `__velquor_capi__` table of
// capsules (name -> capsule whose name is the function's signature). A missing module or name, a
// differing layout or a differing signature fails the import of the module that binds it.
//
// A module lists every name it binds at load in one table, in the order the module takes them:
//
//     py::handle api_config;        // kept for good
//     velquor::LateBound sleep;     // the module's own `sleep`, looked up at each call
//     const velquor::Import imports[] = {
//         {"typing", "Final"},                                   // held as `Final`
//         {"time", "sleep", "", &sleep},                         // held as `sleep`, looked up per call
//         {"pandas", nullptr, "pd"},                             // the module itself, held as `pd`
//         {"velquor.velquor.back_end.exceptions", "*"},          // every public name, held
//         {kApiConfigModule, "APIConfig", "", &api_config},      // held and kept
//         {"ast", nullptr, nullptr, &ast},                       // kept, not held
//     };
//     velquor::bind_imports(m, imports);                         // in the module's init
#pragma once
#include <span>

#include "velquor/common.hpp"
#include "velquor/guard.hpp"
#include "velquor/module.hpp"

namespace velquor {

// `module.name`, imported now.
py::object imported(const char* module, const char* name);

// Takes `module.name`, which must be a type whose instances are exactly `basicsize` bytes; the
// type is kept for good.
PyTypeObject* import_type(const char* module, const char* name, Py_ssize_t basicsize);

template <typename Layout>
PyTypeObject* import_type_of(const char* module, const char* name) {
    return import_type(module, name, sizeof(Layout));
}

// Publishes `fn` under `name` in the module's entry-point table.
void export_entry_point(py::module_ m, const char* name, void* fn, const char* signature);

// Finds `name` in the entry-point table of `module`, published with `signature`.
void* import_entry_point(const char* module, const char* name, const char* signature);

template <typename Fn>
Fn* import_entry_point_as(const char* module, const char* name, const char* signature) {
    return reinterpret_cast<Fn*>(import_entry_point(module, name, signature));
}

// Exports a `py::str F(py::handle)` as the entry point `PyObject *(PyObject *)`: a new reference,
// or nullptr with the error set.
template <py::str (*F)(py::handle)>
void* unary_entry_point() {
    return reinterpret_cast<void*>(+[](PyObject* arg) -> PyObject* {
        return guarded([arg] { return F(arg).release().ptr(); });
    });
}

// Where a row of an import table puts what it took, besides the module's namespace.
class ImportTarget {
public:
    ImportTarget() = default;
    ImportTarget(py::handle* kept) : kept_(kept) {}   // the object, kept for the life of the process
    ImportTarget(LateBound* late) : late_(late) {}    // the held name, looked up at each call

    void bind(py::module_ m, const char* held_as, py::object value) const;

private:
    py::handle* kept_ = nullptr;
    LateBound* late_ = nullptr;
};

// One name a module takes from another when it loads.
struct Import {
    const char* module;
    const char* name = nullptr;  // nullptr: the module itself; "*": every name of its `__all__`
    const char* as = "";         // held in the module's namespace under this name; "": the name
                                 // itself (the module's own name for a module); nullptr: not held
    ImportTarget target = {};
};

// Binds every row of `table`, in order.
void bind_imports(py::module_ m, std::span<const Import> table);

}  // namespace velquor
