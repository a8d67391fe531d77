// Names of other modules: imported now, bound at load through one table, extension types taken
// with a layout check, and C-level entry points published in a module's `__velquor_capi__` table of
// capsules (name -> capsule whose name is the function's signature). A missing module or name, a
// differing layout or a differing signature fails the import of the module that binds it.
//
// A module lists every name it takes from another module in one table, in the order the module
// takes them; the kind of each row says at once whether the name is held, kept or looked up late:
//
//     py::handle api_config, ast;   // kept for good
//     velquor::LateBound sleep;     // the module's own `sleep`, looked up at each call
//     const velquor::Import imports[] = {
//         velquor::Import::held("typing", "Final"),                         // held as `Final`
//         velquor::Import::late("time", "sleep", &sleep),                   // held, looked up per call
//         velquor::Import::module_object("pandas", "pd"),                   // the module, held as `pd`
//         velquor::Import::every_public_name("velquor.velquor.back_end.exceptions"),
//         velquor::Import::kept(kApiConfigModule, "APIConfig", &api_config),   // held and kept
//         velquor::Import::kept_module("ast", &ast),                         // kept, not held
//     };
//     velquor::bind_imports(m, imports);                                     // first thing in init
//
// Domain code never imports by itself: a name it needs on a call path is a kept or late row.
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

// One name a module takes from another when it loads; made by one of the named row kinds.
struct Import {
    // `from module import name [as as]`: held in the module's namespace ("" holds it as `name`).
    static Import held(const char* module, const char* name, const char* as = "") {
        return {module, name, as, {}};
    }
    // Held as `held` does, and kept in `*target` for the module's C++ code.
    static Import kept(const char* module, const char* name, py::handle* target, const char* as = "") {
        return {module, name, as, target};
    }
    // Kept in `*target` for the module's C++ code only, not held in its namespace.
    static Import kept_only(const char* module, const char* name, py::handle* target) {
        return {module, name, nullptr, target};
    }
    // Held, and looked up in the module's namespace at each call, so that replacing it takes effect.
    static Import late(const char* module, const char* name, LateBound* target, const char* as = "") {
        return {module, name, as, target};
    }
    // `import module [as as]`: the module object, held ("" holds it under the module's own name)
    // and, with a target, kept too.
    static Import module_object(const char* module, const char* as = "", py::handle* target = nullptr) {
        return {module, nullptr, as, target};
    }
    // The module object kept for the module's C++ code only.
    static Import kept_module(const char* module, py::handle* target) { return {module, nullptr, nullptr, target}; }
    // `from module import *`: every name of its `__all__`, held.
    static Import every_public_name(const char* module) { return {module, "*", "", {}}; }

    const char* module;
    const char* name;    // nullptr: the module itself; "*": every name of its `__all__`
    const char* as;      // held in the module's namespace under this name; "": the name itself (the
                         // module's own name for a module); nullptr: not held
    ImportTarget target;

private:
    // Rows are made only through the named kinds above, so that each says what it is.
    Import(const char* module, const char* name, const char* as, ImportTarget target)
        : module(module), name(name), as(as), target(target) {}
};

// Binds every row of `table`, in order.
void bind_imports(py::module_ m, std::span<const Import> table);

// A module taken from the host's module table at each use (imported then, if it is not there yet),
// for what no load-time row can hold: a module that is swapped while the process runs (the
// spreadsheet bridge, which Excel's function server and the tests provide), or a heavy one that only
// a rare call needs and whose import must not be paid at load (the plotting library).
class LateModule {
public:
    explicit constexpr LateModule(const char* name) : name_(name) {}
    py::object get() const;
    py::object attr(const char* name) const { return get().attr(name); }

private:
    const char* name_;
};

}  // namespace velquor
